// Traditional PKWARE encryption of entries (the application note's
// "traditional encryption"): key schedule, key-stream byte, header check.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace za {

/// The three 32-bit keys, each in a 64-bit slot whose upper half stays 0.
using TZipKey = std::array<int64_t, 3>;
/// The 12-byte encryption header in front of an entry's data.
using TZipKeyHeader = std::array<uint8_t, 12>;

/// Advances the keys with one plain byte.
void ZipUpdateKeys(uint8_t symbol, TZipKey& key);
/// The next key-stream byte; the keys do not change.
uint8_t ZipDecryptByte(const TZipKey& key);
/// Decrypts size bytes in place, advancing the keys.
void ZipDecryptBuffer(uint8_t* buffer, uint32_t size, TZipKey& key);
/// Initial keys, the password fed byte by byte, then the 12 header bytes
/// decrypted in place.
void ZipKeyInit(const std::string& password, TZipKey& key, TZipKeyHeader& keyHeader);

}  // namespace za
