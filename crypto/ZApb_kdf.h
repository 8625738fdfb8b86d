// PBKDF2 (RFC 2898, PKCS #5 v2.0) with HMAC over any registered hash.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/ZAHash.h"

namespace za {

class TKdfHelper;

/// Results of kdf2 / kdf2XL.
constexpr int32_t kdf_err_nohash = 1;      // no (valid) hash descriptor
constexpr int32_t kdf_err_digestlen = 2;   // descriptor with digest length 0
constexpr int32_t kdf_err_iterations = 3;  // iteration count below 1

/// Derives dkLen bytes into DK from the password pPW (pLen bytes) and the salt
/// (sLen bytes) with C iterations of HMAC over phash: block i (from 1) is
/// U1 ^ .. ^ UC with U1 = HMAC(pPW, salt || i as 4 bytes big-endian) and
/// Uj = HMAC(pPW, Uj-1). Returns 0 on success, else one of the kdf_err_ codes;
/// on an error DK is zero-filled. An iteration count below 1 is an error rather
/// than a key that does not depend on the password.
int32_t kdf2(PHashDesc phash, const void* pPW, uint16_t pLen, const void* salt, uint16_t sLen, int32_t C, void* DK,
             uint16_t dkLen) noexcept;

/// kdf2 with 32-bit lengths. A password longer than the hash block is hashed
/// first, exactly as HMAC does with a long key, so any length gives the
/// standard result. With SHA-1 the output blocks are computed side by side
/// on this thread, or with helper (made by a caller that asks for threads)
/// partly on the helper's thread.
int32_t kdf2XL(PHashDesc phash, const void* pPW, uint32_t pLen, const void* salt, uint32_t sLen, int32_t C, void* DK,
               uint32_t dkLen, TKdfHelper* helper = nullptr) noexcept;

/// How many keys of dkLen bytes are worth deriving together with
/// kdf2SHA1Keys: as many as fill the widest vector path's lanes (16 chains
/// with AVX-512: four AES-256 keys), or 1 where there is none.
size_t kdf2SHA1Batch(uint32_t dkLen) noexcept;

/// PBKDF2-HMAC-SHA1 of one password with keys salts of sLen bytes each,
/// dkLen bytes into each of DKs: the same keys as kdf2XL gives one by one,
/// with every output block of every key side by side. Returns 0, or
/// kdf_err_iterations (the keys zero-filled).
int32_t kdf2SHA1Keys(const void* pPW, uint32_t pLen, const uint8_t* const* salts, uint32_t sLen, size_t keys, int32_t C,
                     uint8_t* const* DKs, uint32_t dkLen, TKdfHelper* helper = nullptr) noexcept;

}  // namespace za
