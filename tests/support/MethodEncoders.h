// Test-side encoders of the compression methods beyond stored and deflated
// data, each giving an entry's compressed data as a ZIP entry stores it:
// bzip2 through Python's bz2 module (std::nullopt where it cannot be run),
// LZMA (with its 4-byte header and properties), xz and Zstandard through the
// system libraries (std::nullopt in a test build without the library), and a Deflate64 writer of fixed-code blocks from a list of
// literals and matches.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "support/ZipBuilder.h"

namespace zt {

/// level: the block size in 100,000 bytes (1 to 9).
std::optional<Bytes> Bzip2Encode(const Bytes& data, int level = 9);
/// LZMA's literal context and position bits (lc + lp at most 4 for the
/// library's encoder) and its dictionary.
struct LzmaSettings {
    uint32_t lc = 3;
    uint32_t lp = 0;
    uint32_t pb = 2;
    uint32_t dictionary = 1u << 20;
};
/// endMarker: the stream ends with an end marker (flag bit 1 of the entry).
std::optional<Bytes> LzmaEncode(const Bytes& data, bool endMarker, const LzmaSettings& settings = {});
/// What the library's own raw decoder makes of an LZMA entry's data (header
/// and properties first) declared as size bytes: the bytes it gave, and
/// whether it found the data sound; std::nullopt without the library.
struct LzmaReference {
    Bytes out;
    bool sound = false;
};
std::optional<LzmaReference> LzmaReferenceDecode(const Bytes& entry, uint64_t size);
std::optional<Bytes> XzEncode(const Bytes& data);
/// frames: the data cut into that many frames one after the other.
std::optional<Bytes> ZstdEncode(const Bytes& data, int frames = 1);

/// Deflate64 made of fixed-code blocks: literal bytes and matches (length
/// 3 to 65538, distance 1 to 65536). A match of more than 258 bytes or of
/// exactly 258 uses length code 285 with its 16 extra bits.
struct Deflate64Match {
    uint32_t length;
    uint32_t distance;
};
using Deflate64Op = std::variant<Bytes, Deflate64Match>;
Bytes Deflate64Fixed(const std::vector<Deflate64Op>& ops);
/// What those operations stand for.
Bytes Deflate64Expand(const std::vector<Deflate64Op>& ops);

/// The method's encoder (12, 14, 93, 95; 14 with the end marker), or
/// std::nullopt for another method or a build without its library.
std::optional<Bytes> EncodeWith(uint16_t method, const Bytes& data);

}  // namespace zt
