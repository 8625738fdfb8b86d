// bzip2 blocks decoded one at a time: the pieces that the streaming decoder
// (Bzip2.cpp) and the decoder of two blocks at once (Bzip2Blocks.cpp) share.
// A block is handed over as whole bytes in memory and a bit position where
// its 48-bit start mark begins; nothing is read outside those bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace za {

constexpr uint64_t kBzip2BlockMark = 0x314159265359;
constexpr uint64_t kBzip2EndMark = 0x177245385090;
// No block of 900,000 symbols of at most 20 bits with its tables reaches
// this many bits; a longer one is not bzip2 data.
constexpr uint64_t kBzip2MaxBlockBits = uint64_t{24} << 20;

/// The memory a stream with block size digit level (1 to 9) asks for: five
/// bytes per byte of block (the transform and the bytes in order), and the
/// tables.
constexpr uint64_t Bzip2BlockMemory(int level) { return static_cast<uint64_t>(level) * 500000 + (1u << 18); }

/// bzip2's CRC-32 (the non-reflected polynomial 0x04C11DB7) over count
/// bytes; the register is preset to 0xFFFFFFFF and inverted at the end by
/// the caller.
uint32_t Bzip2Crc(uint32_t crc, const uint8_t* data, size_t count);

/// count (1 to 64) bits from bit `bit` of data[0, size), zeros past its end.
uint64_t Bzip2Bits(const uint8_t* data, size_t size, uint64_t bit, unsigned count);

/// The first block or end mark starting at or after bit `from` in
/// data[0, size); mark says which. UINT64_MAX when there is none whose 48
/// bits are all inside (resume then tells where a later search, over more
/// bytes, goes on).
uint64_t FindBzip2Mark(const uint8_t* data, size_t size, uint64_t from, uint64_t& mark, uint64_t& resume);

enum class TZABzip2Status : uint8_t {
    bsOk,        // the block is decoded; its output can be taken
    bsNeedMore,  // the block runs past the bytes handed over
    bsError,     // not a valid block
};

/// One block: its symbols decoded and the inverse transform built in one
/// go, then its bytes given out in pieces of any size.
class TZABzip2Block {
public:
    TZABzip2Block();
    ~TZABzip2Block();
    TZABzip2Block(const TZABzip2Block&) = delete;
    TZABzip2Block& operator=(const TZABzip2Block&) = delete;

    /// Decodes the block whose mark starts at bit `bit` of data[0, size),
    /// for a stream of block size digit level (1-9, its memory checked by
    /// the caller). On bsOk bit is where the block's bits end.
    TZABzip2Status Decode(const uint8_t* data, size_t size, uint64_t& bit, int level);
    /// Gives out up to capacity bytes of the decoded block; 0 once all are
    /// given (or after a failed Decode).
    uint32_t Emit(uint8_t* out, uint32_t capacity);
    /// Every byte was given out.
    bool Done() const;
    /// The CRC-32 of the bytes given out matches the block's.
    bool CrcMatches() const;
    /// The block's CRC-32 as its header tells it.
    uint32_t StoredCrc() const;
    /// Lets the block memory go.
    void Free();

private:
    struct TState;
    std::unique_ptr<TState> FS;
};

}  // namespace za
