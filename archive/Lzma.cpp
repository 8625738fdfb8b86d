// LZMA (method 14): our own decoder of raw LZMA data, in every build. The
// entry's data is a 4-byte header (the writer's version, two bytes; the size
// of the properties, two bytes, always 5), the 5 properties bytes (lc/lp/pb
// in one byte, the dictionary size), then the range-coded data. The data ends
// at the declared uncompressed size, with or without an end marker (flag bit
// 1 says which the writer meant; both are accepted); an end marker before
// that size is a data error.
//
// Speed: while a piece of input holds more bytes than one symbol can read,
// symbols are decoded with the range coder and the LZ state in locals and
// no bounds checks on the input, straight into the dictionary. Near the end
// of a piece the next symbol is decoded from a small buffer (the bytes kept
// from earlier pieces and the start of this one) with checked reads; when
// its bytes have not all arrived yet it is undone and kept for the next
// piece, so decoding stops and goes on at any byte of input or output.
//
// Safety: every distance is checked against what has been decoded and the
// dictionary's size; the dictionary is never larger than the declared size,
// and its memory is checked against the limit before it is allocated.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archive/MethodDecoder.h"

namespace za {

namespace {

constexpr uint32_t kTopValue = 1u << 24;  // the range is renormalised below this
constexpr int kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;
constexpr int kMoveBits = 5;
constexpr int kStates = 12;
constexpr uint32_t kFirstMatchState = 7;  // states from here on follow a match
constexpr int kMaxPosStates = 16;         // pb is at most 4
constexpr uint32_t kMinMatch = 2;
constexpr int kLenLowBits = 3;
constexpr int kLenMidBits = 3;
constexpr int kLenHighBits = 8;
constexpr uint32_t kLenLowSymbols = 1u << kLenLowBits;
constexpr uint32_t kLenMidSymbols = 1u << kLenMidBits;
constexpr int kSlotBits = 6;
constexpr uint32_t kLenStates = 4;       // slot trees, by the match's length
constexpr uint32_t kStartModelSlot = 4;  // slots below are the distance itself
constexpr uint32_t kEndModelSlot = 14;   // from here on: direct bits and the align bits
constexpr uint32_t kFullDistances = 1u << (kEndModelSlot >> 1);
constexpr int kAlignBits = 4;
constexpr uint32_t kEndMarker = 0xFFFFFFFF;  // the distance that ends the data
constexpr uint32_t kLiteralProbs = 0x300;
constexpr uint32_t kPropsLimit = 9 * 5 * 5;  // lc < 9, lp < 5, pb < 5 in one byte
constexpr uint32_t kMinDictionary = 4096;
constexpr uint32_t kHeaderBytes = 9;     // version, properties size, properties
constexpr uint32_t kRangeInitBytes = 5;  // a zero byte, then the first code
// The most bytes one symbol can read: a match reads at most 22 bits of
// probabilities (a byte each) and 26 direct bits (a byte per 8).
constexpr uint32_t kMaxSymbolBytes = 32;
constexpr uint32_t kCopySlack = 16;  // bytes past the dictionary's end a wide copy may write

struct TLenProbs {
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[kMaxPosStates][kLenLowSymbols];
    uint16_t mid[kMaxPosStates][kLenMidSymbols];
    uint16_t high[1u << kLenHighBits];
};

struct TProbs {
    uint16_t isMatch[kStates][kMaxPosStates];
    uint16_t isRep[kStates];
    uint16_t isRepG0[kStates];
    uint16_t isRepG1[kStates];
    uint16_t isRepG2[kStates];
    uint16_t isRep0Long[kStates][kMaxPosStates];
    uint16_t slot[kLenStates][1u << kSlotBits];
    uint16_t special[kFullDistances - kEndModelSlot + 1];
    uint16_t align[1u << kAlignBits];
    TLenProbs len;
    TLenProbs repLen;
};

// The probabilities a symbol decoded with checked reads changed, so that it
// can be undone when its bytes have not all arrived. A symbol changes at
// most 23 of them.
struct TUndo {
    std::array<uint16_t*, 32> at{};
    std::array<uint16_t, 32> old{};
    uint32_t count = 0;

    void Save(uint16_t& prob) {
        at[count] = &prob;
        old[count] = prob;
        ++count;
    }

    void Restore() {
        while (count > 0) {
            --count;
            *at[count] = old[count];
        }
    }
};

// The range decoder. Checked: reads stop at end (a read past it marks the
// symbol starved, and the changes to probabilities are kept for undoing);
// otherwise the caller has made sure the bytes are there.
template <bool Checked>
struct TRangeDecoder {
    const uint8_t* in;
    const uint8_t* end;
    uint32_t range;
    uint32_t code;
    TUndo* undo = nullptr;
    bool starved = false;

    [[gnu::always_inline]] void Normalize() {
        if (range >= kTopValue) return;
        range <<= 8;
        uint32_t next = 0;
        if constexpr (Checked) {
            if (in == end) starved = true;
            else next = *in++;
        } else {
            next = *in++;
        }
        code = code << 8 | next;
    }

    [[gnu::always_inline]] uint32_t Bit(uint16_t& prob) {
        Normalize();
        const uint32_t p = prob;
        const uint32_t bound = (range >> kProbBits) * p;
        if constexpr (Checked) undo->Save(prob);
        if (code < bound) {
            range = bound;
            prob = static_cast<uint16_t>(p + ((kProbOne - p) >> kMoveBits));
            return 0;
        }
        range -= bound;
        code -= bound;
        prob = static_cast<uint16_t>(p - (p >> kMoveBits));
        return 1;
    }

    // A bit whose value steers no jump: within bit trees the bits are as
    // good as random to the processor, and a mispredicted jump costs more
    // than both updates.
    [[gnu::always_inline]] uint32_t TreeBit(uint16_t& prob) { return TreeBit(prob, prob); }

    // The same with the probability's value loaded beforehand. Masks, not
    // conditions, so that the compiler makes no jump of them either. The
    // probability moves a 32nd of the way to 2048 after a 0, to 31 after a
    // 1 (the arithmetic shift of 31 - p rounds as p >> 5 does).
    [[gnu::always_inline]] uint32_t TreeBit(uint16_t& prob, uint32_t p) {
        Normalize();
        const uint32_t bound = (range >> kProbBits) * p;
        if constexpr (Checked) undo->Save(prob);
        const uint32_t bit = code >= bound ? 1 : 0;
        const uint32_t mask = 0u - bit;
        range = bound + ((range - bound - bound) & mask);
        code -= bound & mask;
        const auto target = static_cast<int32_t>(kProbOne - (mask & (kProbOne - 31)));
        prob = static_cast<uint16_t>(static_cast<int32_t>(p) + ((target - static_cast<int32_t>(p)) >> kMoveBits));
        return bit;
    }

    // A bit tree read from its root, the highest bit first.
    [[gnu::always_inline]] uint32_t Tree(uint16_t* probs, int bits) {
        uint32_t m = 1;
        for (int i = 0; i < bits; ++i) m = m << 1 | TreeBit(probs[m]);
        return m - (1u << bits);
    }

    // A bit tree whose bits come lowest first.
    [[gnu::always_inline]] uint32_t ReverseTree(uint16_t* probs, int bits) {
        uint32_t m = 1;
        uint32_t symbol = 0;
        for (int i = 0; i < bits; ++i) {
            const uint32_t bit = TreeBit(probs[m]);
            m = m << 1 | bit;
            symbol |= bit << i;
        }
        return symbol;
    }

    // Bits of even odds, the highest first.
    [[gnu::always_inline]] uint32_t Direct(int bits) {
        uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            Normalize();
            range >>= 1;
            const uint32_t bit = code >= range ? 1 : 0;
            code -= range & (0u - bit);
            value = value << 1 | bit;
        }
        return value;
    }
};

// A match's length less kMinMatch.
template <bool Checked>
[[gnu::always_inline]] inline uint32_t DecodeLen(TRangeDecoder<Checked>& rc, TLenProbs& p, uint32_t posState) {
    if (!rc.Bit(p.choice)) return rc.Tree(p.low[posState], kLenLowBits);
    if (!rc.Bit(p.choice2)) return kLenLowSymbols + rc.Tree(p.mid[posState], kLenMidBits);
    return kLenLowSymbols + kLenMidSymbols + rc.Tree(p.high, kLenHighBits);
}

// A match's distance less one; kEndMarker for the end marker.
template <bool Checked>
[[gnu::always_inline]] inline uint32_t DecodeDistance(TRangeDecoder<Checked>& rc, TProbs& p, uint32_t len) {
    const uint32_t slot = rc.Tree(p.slot[std::min(len, kLenStates - 1)], kSlotBits);
    if (slot < kStartModelSlot) return slot;
    const int footer = static_cast<int>(slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << footer;
    if (slot < kEndModelSlot) return base + rc.ReverseTree(p.special + base - slot, footer);
    return base + (rc.Direct(footer - kAlignBits) << kAlignBits) + rc.ReverseTree(p.align, kAlignBits);
}

enum class TStep : uint8_t { sOk, sError, sMarker, sStarved };

// The LZ side: the dictionary (written in one pass from 0 to its size, then
// round again), the state and the last four distances. Copied into a local
// while symbols are decoded.
struct TLz {
    uint8_t* dict = nullptr;
    uint32_t dictSize = 0;
    uint32_t pos = 0;
    bool wrapped = false;  // the dictionary has been filled once: all of it is history
    uint32_t posBase = 0;  // the entry's position of dict[0], modulo 2^32 (for lp and pb)
    uint32_t state = 0;
    uint32_t rep0 = 0;
    uint32_t rep1 = 0;
    uint32_t rep2 = 0;
    uint32_t rep3 = 0;
    uint32_t pending = 0;  // bytes of the last match still to copy
    uint32_t lc = 0;
    uint32_t lpMask = 0;
    uint32_t pbMask = 0;
    uint16_t* literals = nullptr;
    TProbs* probs = nullptr;

    uint32_t History() const { return wrapped ? dictSize : pos; }

    uint32_t Back(uint32_t distance) const {
        return pos > distance ? pos - distance - 1 : pos + dictSize - distance - 1;
    }

    // n bytes of a match at least 8 bytes back whose source does not go
    // round the dictionary's end.
    [[gnu::always_inline]] void CopyWide(uint8_t* dst, const uint8_t* src, uint32_t n) const {
        if (!wrapped) {
            // Sixteen or eight bytes at a time, the last up to 15 bytes too
            // far: nothing after pos has been written yet, and the buffer
            // has slack after its end.
            if (rep0 >= 15) {
                for (uint32_t i = 0; i < n; i += 16) std::memcpy(dst + i, src + i, 16);
            } else {
                for (uint32_t i = 0; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
            }
            return;
        }
        // Exactly n bytes: the bytes after them are history. The source may
        // lie ahead of the destination (a distance close to the
        // dictionary's size), hence memmove.
        uint32_t i = 0;
        for (; i + 8 <= n; i += 8) std::memmove(dst + i, src + i, 8);
        for (; i < n; ++i) dst[i] = src[i];
    }

    // count bytes of the match at rep0, as far as limit; the rest is pending.
    [[gnu::always_inline]] TStep Copy(uint32_t count, uint32_t limit) {
        if (rep0 >= History()) return TStep::sError;
        const uint32_t n = std::min(count, limit - pos);
        pending = count - n;
        const uint32_t from = Back(rep0);
        uint8_t* dst = dict + pos;
        const uint8_t* src = dict + from;
        pos += n;
        if (rep0 >= 7 && uint64_t{from} + n <= dictSize) {
            CopyWide(dst, src, n);
        } else if (rep0 == 0) {
            std::memset(dst, *src, n);
        } else {
            for (uint32_t i = 0, at = from; i < n; ++i) {
                dst[i] = dict[at];
                if (++at == dictSize) at = 0;
            }
        }
        return TStep::sOk;
    }

    template <bool Checked>
    [[gnu::always_inline]] TStep Literal(TRangeDecoder<Checked>& rc) {
        uint32_t prev = 0;
        if (pos > 0) prev = dict[pos - 1];
        else if (wrapped) prev = dict[dictSize - 1];
        uint16_t* p = literals + size_t{kLiteralProbs} * ((((posBase + pos) & lpMask) << lc) + (prev >> (8 - lc)));
        uint32_t symbol = 1;
        if (state < kFirstMatchState) {
            // Both children's probabilities are loaded before the bit is
            // known: the load leaves the chain from one bit to the next.
            uint32_t prob = p[1];
            do {
                const uint32_t zero = p[symbol << 1];
                const uint32_t one = p[(symbol << 1) | 1];
                const uint32_t bit = rc.TreeBit(p[symbol], prob);
                symbol = symbol << 1 | bit;
                prob = zero ^ ((zero ^ one) & (0u - bit));
            } while (symbol < 0x100);
        } else {
            // The byte at rep0 steers the probabilities until the first bit
            // that differs from it: offs is 0x100 while they agree, then 0.
            uint32_t match = dict[Back(rep0)];
            uint32_t offs = 0x100;
            do {
                match <<= 1;
                const uint32_t matchBit = match & offs;
                const uint32_t bit = rc.TreeBit(p[offs + matchBit + symbol]);
                symbol = symbol << 1 | bit;
                offs &= matchBit ^ ~(0u - bit);
            } while (symbol < 0x100);
        }
        if (Checked && rc.starved) return TStep::sStarved;
        dict[pos++] = static_cast<uint8_t>(symbol);
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        return TStep::sOk;
    }

    template <bool Checked>
    [[gnu::always_inline]] uint32_t RepMatch(TRangeDecoder<Checked>& rc, uint32_t posState) {
        TProbs& p = *probs;
        if (!rc.Bit(p.isRepG0[state])) {
            if (!rc.Bit(p.isRep0Long[state][posState])) {
                state = state < kFirstMatchState ? 9 : 11;
                return 1;  // one byte at rep0
            }
        } else {
            uint32_t distance = 0;
            if (!rc.Bit(p.isRepG1[state])) {
                distance = rep1;
            } else {
                if (!rc.Bit(p.isRepG2[state])) {
                    distance = rep2;
                } else {
                    distance = rep3;
                    rep3 = rep2;
                }
                rep2 = rep1;
            }
            rep1 = rep0;
            rep0 = distance;
        }
        state = state < kFirstMatchState ? 8 : 11;
        return DecodeLen(rc, p.repLen, posState) + kMinMatch;
    }

    // One symbol: a literal, a match or a repeated match (copied as far as
    // limit), or the end marker.
    template <bool Checked>
    [[gnu::always_inline]] TStep Step(TRangeDecoder<Checked>& rc, uint32_t limit) {
        TProbs& p = *probs;
        const uint32_t posState = (posBase + pos) & pbMask;
        if (!rc.Bit(p.isMatch[state][posState])) return Literal(rc);
        uint32_t count = 0;
        if (rc.Bit(p.isRep[state])) {
            count = RepMatch(rc, posState);
        } else {
            const uint32_t len = DecodeLen(rc, p.len, posState);
            const uint32_t distance = DecodeDistance(rc, p, len);
            if (Checked && rc.starved) return TStep::sStarved;
            if (distance == kEndMarker) return TStep::sMarker;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
            state = state < kFirstMatchState ? 7 : 10;
            count = len + kMinMatch;
        }
        if (Checked && rc.starved) return TStep::sStarved;
        return Copy(count, limit);
    }
};

class TLzmaDecoder final : public TZAMethodDecoder {
public:
    bool Start(const TZAMethodParams& params) override {
        FOutSize = static_cast<uint64_t>(std::max<int64_t>(params.uncompressedSize, 0));
        FMemoryLimit = params.memoryLimit;
        FHeaderLen = 0;
        FReady = false;
        FFailed = TZADecodeResult::drOk;
        FTempLen = 0;
        FTotal = 0;
        FFlushed = 0;
        FMarker = false;
        FIn = nullptr;
        FInLeft = 0;
        return true;
    }

    void SetInput(const uint8_t* data, uint32_t count) override {
        FIn = data;
        FInLeft = count;
    }

    uint32_t AvailIn() const override { return FInLeft; }

    TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) override {
        produced = 0;
        if (FFailed != TZADecodeResult::drOk) return FFailed;
        if (!FReady) {
            const TZADecodeResult r = ReadHeader();
            if (r != TZADecodeResult::drOk) return FFailed = r;
            if (!FReady) return r;
        }
        for (;;) {
            Flush(out, capacity, produced);
            if (FFlushed < FLz.pos) return TZADecodeResult::drOk;
            // A match that runs past the declared size, or an end marker
            // before it, is not valid data.
            if (FTotal == FOutSize)
                return FLz.pending > 0 ? FFailed = TZADecodeResult::drDataError : TZADecodeResult::drStreamEnd;
            if (FMarker) return FFailed = TZADecodeResult::drDataError;
            if (produced == capacity) return TZADecodeResult::drOk;
            if (FLz.pos == FLz.dictSize) {
                FLz.pos = FFlushed = 0;
                FLz.wrapped = true;
            }
            const uint32_t before = FLz.pos;
            const uint64_t room = std::min<uint64_t>({capacity - produced, FLz.dictSize - before, FOutSize - FTotal});
            if (!Fill(before + static_cast<uint32_t>(room))) return FFailed = TZADecodeResult::drDataError;
            FTotal += FLz.pos - before;
            if (FLz.pos == before && !FMarker) return TZADecodeResult::drOk;  // the input is used up
        }
    }

    const char* Name() const override { return "LZMA"; }

    // The dictionary is sized for each entry: nothing of it is kept.
    void Release() override {
        FDict.reset();
        FDictCapacity = 0;
        FLiterals = {};
        FReady = false;
        FFailed = TZADecodeResult::drDataError;  // nothing more without a new Start
    }

private:
    // The header and the properties, then the memory for the entry, then
    // the range coder's first bytes (none are needed for an empty entry).
    TZADecodeResult ReadHeader() {
        if (FHeaderLen < kHeaderBytes) {
            if (!Take(kHeaderBytes)) return TZADecodeResult::drOk;
            const TZADecodeResult r = Begin();
            if (r != TZADecodeResult::drOk) return r;
        }
        if (FOutSize > 0) {
            if (!Take(kHeaderBytes + kRangeInitBytes)) return TZADecodeResult::drOk;
            if (FHeader[kHeaderBytes] != 0) return TZADecodeResult::drDataError;
            for (uint32_t i = 1; i < kRangeInitBytes; ++i) FCode = FCode << 8 | FHeader[kHeaderBytes + i];
        }
        FReady = true;
        return TZADecodeResult::drOk;
    }

    // Header bytes from the input until there are `need`; whether there are.
    bool Take(uint32_t need) {
        const uint32_t take = std::min(need - FHeaderLen, FInLeft);
        if (take == 0) return FHeaderLen == need;  // FIn may be null: no input given yet
        std::memcpy(FHeader.data() + FHeaderLen, FIn, take);
        FHeaderLen += take;
        FIn += take;
        FInLeft -= take;
        return FHeaderLen == need;
    }

    TZADecodeResult Begin() {
        if ((FHeader[2] | FHeader[3] << 8) != 5 || FHeader[4] >= kPropsLimit) return TZADecodeResult::drDataError;
        const uint32_t lc = FHeader[4] % 9;
        const uint32_t lp = FHeader[4] / 9 % 5;
        const uint32_t pb = FHeader[4] / 45;
        uint32_t dict = 0;
        for (int i = 3; i >= 0; --i) dict = dict << 8 | FHeader[5 + i];
        // No distance reaches past the declared size: a dictionary larger
        // than the entry would be memory never used.
        const auto dictSize =
            static_cast<uint32_t>(std::max<uint64_t>(std::min<uint64_t>(dict, FOutSize), kMinDictionary));
        const uint64_t literals = uint64_t{kLiteralProbs} << (lc + lp);
        if (uint64_t{dictSize} + kCopySlack + literals * sizeof(uint16_t) > FMemoryLimit)
            return TZADecodeResult::drMemoryLimit;
        if (!Allocate(dictSize, literals)) return TZADecodeResult::drMemoryLimit;
        FRange = 0xFFFFFFFF;
        FCode = 0;
        FLz = TLz{};
        FLz.dict = FDict.get();
        FLz.dictSize = dictSize;
        FLz.lc = lc;
        FLz.lpMask = (1u << lp) - 1;
        FLz.pbMask = (1u << pb) - 1;
        FLz.literals = FLiterals.data();
        FLz.probs = &FProbs;
        return TZADecodeResult::drOk;
    }

    bool Allocate(uint32_t dictSize, uint64_t literals) {
        const uint64_t bytes = uint64_t{dictSize} + kCopySlack;
        try {
            if (FDictCapacity < bytes) {
                FDict.reset();
                FDict.reset(new (std::nothrow) uint8_t[bytes]);
                if (!FDict) return false;
                FDictCapacity = bytes;
            }
            FLiterals.assign(literals, static_cast<uint16_t>(kProbOne / 2));
        } catch (const std::bad_alloc&) {
            return false;
        }
        static_assert(sizeof(TProbs) % sizeof(uint16_t) == 0);
        uint16_t* probs = &FProbs.isMatch[0][0];
        std::fill(probs, probs + sizeof(TProbs) / sizeof(uint16_t), static_cast<uint16_t>(kProbOne / 2));
        return true;
    }

    // The decoded bytes not handed out yet, as far as out has room.
    void Flush(uint8_t* out, uint32_t capacity, uint32_t& produced) {
        const uint32_t n = std::min(FLz.pos - FFlushed, capacity - produced);
        if (n == 0) return;
        std::memcpy(out + produced, FDict.get() + FFlushed, n);
        FFlushed += n;
        produced += n;
    }

    // Decodes into the dictionary up to limit, or until the input is used
    // up or the end marker comes; false on invalid data.
    bool Fill(uint32_t limit) {
        FLz.posBase = static_cast<uint32_t>(FTotal) - FLz.pos;
        if (FLz.pending > 0 && FLz.Copy(FLz.pending, limit) == TStep::sError) return false;
        while (FLz.pos < limit && !FMarker) {
            const TStep s = FTempLen == 0 && FInLeft >= kMaxSymbolBytes ? FastRun(limit) : CarefulStep(limit);
            if (s == TStep::sError) return false;
            if (s == TStep::sStarved) break;
            FMarker = s == TStep::sMarker;
        }
        return true;
    }

    // Symbols while the piece surely holds the next one's bytes.
    TStep FastRun(uint32_t limit) {
        TLz lz = FLz;
        TRangeDecoder<false> rc{FIn, nullptr, FRange, FCode};
        const uint8_t* safe = FIn + (FInLeft - kMaxSymbolBytes);
        TStep s = TStep::sOk;
        while (s == TStep::sOk && lz.pos < limit && rc.in <= safe) s = lz.Step(rc, limit);
        FInLeft -= static_cast<uint32_t>(rc.in - FIn);
        FIn = rc.in;
        FRange = rc.range;
        FCode = rc.code;
        FLz = lz;
        return s;
    }

    // One symbol, with checked reads, from the bytes kept from earlier
    // pieces followed by the start of this piece. When they do not hold all
    // of it, it is undone: the piece's bytes are kept, and the symbol is
    // decoded again with the next piece.
    TStep CarefulStep(uint32_t limit) {
        const uint32_t kept = FTempLen;
        const uint32_t copied = std::min<uint32_t>(FInLeft, FTemp.size() - kept);
        if (copied > 0) std::memcpy(FTemp.data() + kept, FIn, copied);
        const uint32_t have = kept + copied;
        TLz lz = FLz;
        TUndo undo;
        TRangeDecoder<true> rc{FTemp.data(), FTemp.data() + have, FRange, FCode, &undo};
        const TStep s = lz.Step(rc, limit);
        if (rc.starved) {
            undo.Restore();
            FTempLen = have;
            FIn += copied;
            FInLeft -= copied;
            return TStep::sStarved;
        }
        const auto used = static_cast<uint32_t>(rc.in - FTemp.data());
        FRange = rc.range;
        FCode = rc.code;
        if (s == TStep::sError) return s;
        FLz = lz;
        if (used >= kept) {
            FIn += used - kept;
            FInLeft -= used - kept;
            FTempLen = 0;
        } else {
            std::memmove(FTemp.data(), FTemp.data() + used, kept - used);
            FTempLen = kept - used;
        }
        return s;
    }

    uint64_t FOutSize = 0;
    uint64_t FMemoryLimit = 0;
    std::array<uint8_t, kHeaderBytes + kRangeInitBytes> FHeader{};
    uint32_t FHeaderLen = 0;
    bool FReady = false;
    TZADecodeResult FFailed = TZADecodeResult::drOk;  // sticky once the data failed
    const uint8_t* FIn = nullptr;
    uint32_t FInLeft = 0;
    std::array<uint8_t, size_t{2} * kMaxSymbolBytes> FTemp{};  // input bytes of a symbol not yet complete
    uint32_t FTempLen = 0;
    uint32_t FRange = 0;
    uint32_t FCode = 0;
    std::unique_ptr<uint8_t[]> FDict;
    uint64_t FDictCapacity = 0;
    std::vector<uint16_t> FLiterals;
    TProbs FProbs{};
    TLz FLz;
    uint64_t FTotal = 0;    // bytes decoded
    uint32_t FFlushed = 0;  // dictionary bytes handed out
    bool FMarker = false;   // the end marker was read
};

}  // namespace

std::unique_ptr<TZAMethodDecoder> CreateLzmaDecoder() { return std::make_unique<TLzmaDecoder>(); }

}  // namespace za
