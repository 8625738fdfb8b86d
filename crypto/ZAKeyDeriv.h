// PBKDF2-HMAC-SHA1 with the program-stop policy of the key derivation unit.
#pragma once

#include <cstdint>

namespace za {

/// When set (initially true), a failed PBKDF2 stops the program: it writes
/// "run-time error 254" with the cause to stderr and exits with status 254.
/// When cleared, PBKDF2 returns the error code instead.
extern bool HaltOnError;

/// kdf2 with the SHA-1 descriptor from the registry (FindHash_by_ID(_SHA1)).
/// Returns 0 on success, else the kdf_err_ code of ZApb_kdf.h (only when
/// HaltOnError is cleared).
int32_t PBKDF2(const void* pPW, uint16_t pLen, const void* salt, uint16_t sLen, int32_t C, void* DK, uint16_t dkLen);

/// PBKDF2 with 32-bit lengths (kdf2XL).
int32_t PBKDF2XL(const void* pPW, uint32_t pLen, const void* salt, uint32_t sLen, int32_t C, void* DK, uint32_t dkLen);

}  // namespace za
