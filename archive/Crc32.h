// CRC-32 of the ZIP format: reflected polynomial 0xEDB88320; callers preset
// the register to 0xFFFFFFFF and invert it at the end ("123456789" gives
// 0xCBF43926).
#pragma once

#include <array>
#include <cstdint>

namespace za {

extern const std::array<uint32_t, 256> CRC32_TABLE;

/// The register after count bytes, one table look-up per byte. Returns crc
/// unchanged for no data.
uint32_t CRC32(uint32_t crc, const void* data, int64_t count);
/// crc := CRC32(crc, data, count), computed by carry-less multiplication
/// where the processor has it and by zlib's crc32() otherwise; both give the
/// register values of the table routine, many bytes at a time.
void UpdateCRC32(const void* data, int64_t count, uint32_t& crc);
/// The register after one byte (the key schedule of traditional encryption).
uint32_t UpdCRC(uint8_t octet, uint32_t crc);

/// The two bytes of a zlib stream header for a compression level, as a
/// little-endian 16-bit word: 0, 7, 8, 9 -> 78 DA; 1, 2 -> 78 01; 3, 4 ->
/// 78 5E; 5, 6 -> 78 9C; anything else 0.
uint16_t GetZlibStreamHeader(int level);

}  // namespace za
