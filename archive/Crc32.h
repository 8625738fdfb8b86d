// CRC-32 of the ZIP format: reflected polynomial 0xEDB88320; callers preset
// the register to 0xFFFFFFFF and invert it at the end ("123456789" gives
// 0xCBF43926).
#pragma once

#include <array>
#include <cstdint>

namespace za {

namespace detail {
constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}
}  // namespace detail

/// The one table of the engine: the table routine and the byte step of
/// traditional encryption both use it.
inline constexpr std::array<uint32_t, 256> CRC32_TABLE = detail::MakeCrc32Table();
static_assert(CRC32_TABLE[1] == 0x77073096u && CRC32_TABLE[255] == 0x2D02EF8Du);

/// The register after count bytes, one table look-up per byte. Returns crc
/// unchanged for no data.
uint32_t CRC32(uint32_t crc, const void* data, int64_t count);
/// crc := CRC32(crc, data, count), computed by carry-less multiplication
/// where the processor has it and by zlib's crc32() otherwise; both give the
/// register values of the table routine, many bytes at a time.
void UpdateCRC32(const void* data, int64_t count, uint32_t& crc);
/// The register after one byte (the key schedule of traditional encryption):
/// inline, since that schedule runs it twice for every byte of data.
inline uint32_t UpdCRC(uint8_t octet, uint32_t crc) { return CRC32_TABLE[(crc ^ octet) & 0xFF] ^ (crc >> 8); }

/// The two bytes of a zlib stream header for a compression level, as a
/// little-endian 16-bit word: 0, 7, 8, 9 -> 78 DA; 1, 2 -> 78 01; 3, 4 ->
/// 78 5E; 5, 6 -> 78 9C; anything else 0.
uint16_t GetZlibStreamHeader(int level);

}  // namespace za
