// Traditional PKWARE encryption: the three-key schedule driven by plain
// bytes, the key-stream byte and the 12-byte header check.
#include "archive/ZipCrypto.h"

#include "archive/Archiver.h"
#include "archive/Crc32.h"
#include "platform/Streams.h"

namespace za {

namespace {

constexpr uint32_t kKey1Multiplier = 134775813u;

inline uint8_t StreamByte(uint32_t key2) {
    const uint32_t t = (key2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
}

// The keys live in 64-bit slots; every value stored back is a 32-bit one, so
// the upper halves stay 0 and reading the low halves loses nothing.
inline uint32_t Low(int64_t slot) { return static_cast<uint32_t>(slot); }

// A value the compiler must take as it is: it would otherwise fold the
// term back into the expression it was taken out of, and put its work back
// on the serial chain.
inline uint32_t Opaque(uint32_t value) {
    asm("" : "+r"(value));
    return value;
}

}  // namespace

void ZipUpdateKeys(uint8_t symbol, TZipKey& key) {
    const uint32_t k0 = UpdCRCInline(symbol, Low(key[0]));
    const uint32_t k1 = (Low(key[1]) + (k0 & 0xFF)) * kKey1Multiplier + 1;
    const uint32_t k2 = UpdCRCInline(static_cast<uint8_t>(k1 >> 24), Low(key[2]));
    key = {k0, k1, k2};
}

uint8_t ZipDecryptByte(const TZipKey& key) { return StreamByte(Low(key[2])); }

void ZipDecryptBuffer(uint8_t* buffer, uint32_t size, TZipKey& key) {
    // Every byte depends on the keys left by the one before, so this is one
    // serial chain through the three keys; each step is written so that
    // what does not wait for the chain is worked out beside it:
    //  - the key-stream byte is bits 8..15 of t * (t ^ 1), which depend only
    //    on the low 16 bits of t, so t needs no mask;
    //  - (k1 + b) * M + 1 is k1 * M + 1 (ready early) plus b * M;
    //  - k1 >> 24 is a byte already: with the low byte of k2 taken early,
    //    the second table index needs no mask.
    uint32_t k0 = Low(key[0]), k1 = Low(key[1]), k2 = Low(key[2]);
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t cipher0 = k0 ^ buffer[i];
        const uint32_t k1Next = Opaque(k1 * kKey1Multiplier + 1);
        const uint32_t k2Low = Opaque(k2 & 0xFF);
        const uint32_t t = k2 | 2;
        const uint32_t stream = (t * (t ^ 1)) >> 8;
        buffer[i] = static_cast<uint8_t>(buffer[i] ^ stream);
        k0 = CRC32_TABLE[(cipher0 ^ stream) & 0xFF] ^ (k0 >> 8);
        k1 = k1Next + (k0 & 0xFF) * kKey1Multiplier;
        k2 = CRC32_TABLE[(k1 >> 24) ^ k2Low] ^ (k2 >> 8);
    }
    key = {k0, k1, k2};
}

void ZipKeyInit(const std::string& password, TZipKey& key, TZipKeyHeader& keyHeader) {
    key = {0x12345678, 0x23456789, 0x34567890};
    for (const char c : password) ZipUpdateKeys(static_cast<uint8_t>(c), key);
    ZipDecryptBuffer(keyHeader.data(), static_cast<uint32_t>(keyHeader.size()), key);
}

bool TZABaseArchiver::ZipInitPassword(TStream& rfs, const std::string& password, TZipKey& key, uint32_t crc32,
                                      uint16_t lastModTime, uint16_t genPurposeFlag) {
    TZipKeyHeader header;
    rfs.ReadBuffer(header.data(), static_cast<int64_t>(header.size()));
    ZipKeyInit(password, key, header);
    // A writer that streams the data does not know the CRC when it writes the
    // header (general-purpose bit 3: sizes and CRC follow in a data
    // descriptor), so it checks against the high byte of the time instead.
    const uint8_t expected =
        (genPurposeFlag & 0x0008) != 0 ? static_cast<uint8_t>(lastModTime >> 8) : static_cast<uint8_t>(crc32 >> 24);
    return header[11] == expected;
}

}  // namespace za
