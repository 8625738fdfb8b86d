// Test-side encryptors for ZIP entries, so that tests can build encrypted
// archives in memory with ZipBuilder:
//   - traditional PKWARE encryption, written here from the application note's
//     formulas with a bitwise CRC step (independent of the engine's tables);
//   - WinZip AES (AE-1 / AE-2) from the crypto library's primitives: PBKDF2,
//     AES in counter mode and HMAC-SHA1.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/ZipBuilder.h"

namespace zt {

/// Traditional encryption of an entry's compressed data: a 12-byte header (11
/// filler bytes drawn from seed, then checkByte) followed by the data, all of
/// it encrypted with the password's keys.
Bytes TraditionalEncrypt(const Bytes& compressed, std::string_view password, uint8_t checkByte, uint32_t seed = 1);

/// WinZip AES data: salt (strengthBits / 16 bytes), 2-byte password verifier,
/// the data in AES counter mode, the first 10 bytes of the HMAC-SHA1 of the
/// encrypted data. salt must have strengthBits / 16 bytes.
Bytes AesEncrypt(const Bytes& compressed, std::string_view password, int strengthBits, const Bytes& salt);

/// AES data sizes around the encrypted data: salt + verifier, and the code.
constexpr size_t AesStartBlockSize(int strengthBits) { return static_cast<size_t>(strengthBits) / 16 + 2; }
constexpr size_t kAesCodeSize = 10;

/// A traditionally encrypted entry (flag bit 0). method 8 deflates, 0 stores.
/// With a data descriptor the check byte is the high byte of the time,
/// otherwise the high byte of the CRC-32.
EntryDef TraditionalEntry(std::string name, const Bytes& data, uint16_t method, std::string_view password,
                          bool dataDescriptor = false);

/// An AES entry: method 99 in the headers, the AES block (vendor version 2 =
/// AE-2 with CRC-32 field 0, 1 = AE-1 with the real CRC) in both extra fields,
/// the real method (8 deflates, 0 stores) inside it. The salt is derived from
/// the name, so builds are deterministic.
EntryDef AesEntry(std::string name, const Bytes& data, uint16_t method, std::string_view password, int strengthBits,
                  uint16_t vendorVersion = 2);

}  // namespace zt
