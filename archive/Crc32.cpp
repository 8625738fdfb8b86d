#include "archive/Crc32.h"

#include <zlib.h>

#include <limits>

namespace za {

namespace {
constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
}  // namespace

const std::array<uint32_t, 256> CRC32_TABLE = MakeTable();
static_assert(MakeTable()[1] == 0x77073096u && MakeTable()[255] == 0x2D02EF8Du);

uint32_t CRC32(uint32_t crc, const void* data, int64_t count) {
    if (!data || count <= 0) return crc;
    const auto* p = static_cast<const uint8_t*>(data);
    for (int64_t i = 0; i < count; ++i) crc = CRC32_TABLE[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void UpdateCRC32(const void* data, int64_t count, uint32_t& crc) {
    if (!data || count <= 0) return;
    // zlib works on the inverted register: crc32(r) = ~register.
    uLong z = ~crc & 0xFFFFFFFFu;
    const auto* p = static_cast<const Bytef*>(data);
    while (count > 0) {
        const uInt n = static_cast<uInt>(std::min<int64_t>(count, std::numeric_limits<uInt>::max() / 2));
        z = ::crc32(z, p, n);
        p += n;
        count -= n;
    }
    crc = ~static_cast<uint32_t>(z);
}

uint32_t UpdCRC(uint8_t octet, uint32_t crc) { return CRC32_TABLE[(crc ^ octet) & 0xFF] ^ (crc >> 8); }

uint16_t GetZlibStreamHeader(int level) {
    switch (level) {
        case 0: case 7: case 8: case 9: return 0xDA78;
        case 1: case 2: return 0x0178;
        case 3: case 4: return 0x5E78;
        case 5: case 6: return 0x9C78;
        default: return 0;
    }
}

}  // namespace za
