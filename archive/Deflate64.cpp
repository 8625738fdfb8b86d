// Deflate64 (method 9): deflate with a 64 KiB window, length code 285
// standing for lengths 3 to 65538 (16 extra bits) and distance codes 30 and
// 31 (32769 to 65536, 14 extra bits). A streaming decoder: it stops
// wherever the input runs out or the output is full and goes on from there
// with the next call, keeping only its window and the block's code tables.
#include <algorithm>
#include <cstring>

#include "archive/MethodDecoder.h"

namespace za {

namespace {

constexpr uint32_t kWindow = 65536;
constexpr uint32_t kWindowMask = kWindow - 1;
constexpr int kMaxBits = 15;
constexpr int kLitCodes = 288;  // 286 and 287 take part in the fixed code but never stand for anything
constexpr int kDistCodes = 32;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint32_t kDistBase[kDistCodes] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                            49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                            2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[kDistCodes] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                            7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the code lengths of the code-length code are stored.
constexpr uint8_t kClOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr int kNeedMore = -1;  // the bits at hand do not finish the code
constexpr int kBadCode = -2;   // the bits name no symbol (an incomplete code)

// A canonical Huffman code: codes up to kFast bits are looked up in one
// step, longer ones are walked bit by bit.
class THuffman {
public:
    /// False for lengths that over-subscribe the code. Incomplete codes are
    /// accepted; their unused bit patterns fail when they appear.
    bool Build(const uint8_t* lengths, int n) {
        std::fill(std::begin(FCount), std::end(FCount), 0);
        for (int s = 0; s < n; ++s) ++FCount[lengths[s]];
        FCount[0] = 0;
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = left * 2 - FCount[len];
            if (left < 0) return false;
        }
        uint16_t offset[kMaxBits + 2] = {};
        for (int len = 1; len <= kMaxBits; ++len) offset[len + 1] = offset[len] + FCount[len];
        for (int s = 0; s < n; ++s)
            if (lengths[s]) FSymbol[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        std::fill(std::begin(FFast), std::end(FFast), 0);
        uint32_t code = 0;
        int index = 0;
        for (int len = 1; len <= kFast; ++len) {
            for (int i = 0; i < FCount[len]; ++i, ++code) {
                const uint32_t reversed = Reverse(code, len);
                const auto entry = static_cast<uint16_t>(FSymbol[index + i] << 4 | len);
                for (uint32_t r = reversed; r < (1u << kFast); r += 1u << len) FFast[r] = entry;
            }
            index += FCount[len];
            code <<= 1;
        }
        return true;
    }

    /// The symbol at the start of bits (avail of them real), with used set
    /// to its length; kNeedMore or kBadCode otherwise.
    int Decode(uint64_t bits, unsigned avail, unsigned& used) const {
        const uint16_t e = FFast[bits & ((1u << kFast) - 1)];
        if (e) {
            used = e & 15u;
            return used <= avail ? e >> 4 : kNeedMore;
        }
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= kMaxBits; ++len) {
            if (len > avail) return kNeedMore;
            code |= static_cast<int>((bits >> (len - 1)) & 1u);
            const int count = FCount[len];
            if (code - count < first) {
                used = len;
                return FSymbol[index + (code - first)];
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return kBadCode;
    }

private:
    static constexpr int kFast = 10;
    static uint32_t Reverse(uint32_t code, int len) {
        uint32_t r = 0;
        for (int i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
        return r;
    }
    uint16_t FFast[1u << kFast] = {};  // symbol << 4 | length; 0 for codes longer than kFast bits
    uint16_t FCount[kMaxBits + 1] = {};
    uint16_t FSymbol[kLitCodes] = {};
};

class TDeflate64Decoder final : public TZAMethodDecoder {
public:
    TDeflate64Decoder() {
        uint8_t lengths[kLitCodes];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + kLitCodes, 8);
        FFixedLit.Build(lengths, kLitCodes);
        std::fill(lengths, lengths + kDistCodes, 5);
        FFixedDist.Build(lengths, kDistCodes);
    }

    bool Start(const TZAMethodParams&) override {
        if (!FWindow) FWindow = std::make_unique_for_overwrite<uint8_t[]>(kWindow);
        FState = TState::sHeader;
        FBits = 0;
        FCount = 0;
        FAvail = 0;
        FWinPos = 0;
        FHave = 0;
        FLastBlock = false;
        return true;
    }

    void SetInput(const uint8_t* data, uint32_t count) override {
        FNext = data;
        FAvail = count;
    }

    uint32_t AvailIn() const override { return FAvail; }

    TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) override {
        FOut = out;
        FCapacity = capacity;
        FProduced = 0;
        TStep step = TStep::tsGoOn;
        while (step == TStep::tsGoOn) step = Step();
        KeepWindow();
        produced = FProduced;
        if (step == TStep::tsBad) {
            FState = TState::sBad;
            return TZADecodeResult::drDataError;
        }
        return FState == TState::sDone ? TZADecodeResult::drStreamEnd : TZADecodeResult::drOk;
    }

    const char* Name() const override { return "Deflate64"; }

private:
    enum class TState : uint8_t {
        sHeader,
        sStoredLength,
        sStored,
        sTableSizes,
        sClLengths,
        sLengths,
        sBlock,
        sDistance,
        sCopy,
        sDone,
        sBad
    };
    enum class TStep : uint8_t { tsGoOn, tsPause, tsBad };  // pause: input used up, output full or data ended

    TStep Step() {
        switch (FState) {
            case TState::sHeader: return Header();
            case TState::sStoredLength: return StoredLength();
            case TState::sStored: return Stored();
            case TState::sTableSizes: return TableSizes();
            case TState::sClLengths: return ClLengths();
            case TState::sLengths: return Lengths();
            case TState::sBlock: return Block();
            case TState::sDistance: return Distance();
            case TState::sCopy: return Copy();
            case TState::sDone: return TStep::tsPause;
            case TState::sBad: return TStep::tsBad;
        }
        return TStep::tsBad;
    }

    // Bits come least significant first; up to 64 are held at once.
    bool Need(unsigned n) {
        if (FCount <= 56 && FAvail >= 8) {
            // Eight bytes at once; the whole bytes that fit are counted, and
            // the bits of the next one above the count are those it will
            // bring again.
            uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = v << 8 | FNext[i];
            FBits |= v << FCount;
            const unsigned take = (63 - FCount) >> 3;
            FNext += take;
            FAvail -= take;
            FCount += take * 8;
            return FCount >= n;
        }
        while (FCount <= 56 && FAvail > 0) {
            FBits |= static_cast<uint64_t>(*FNext++) << FCount;
            FCount += 8;
            --FAvail;
        }
        return FCount >= n;
    }
    uint32_t Take(unsigned n) {
        const auto v = static_cast<uint32_t>(FBits & ((uint64_t{1} << n) - 1));
        FBits >>= n;
        FCount -= n;
        return v;
    }

    // Bytes go to the caller's buffer only; the window takes the call's last
    // 64 KiB when the call ends (KeepWindow).
    void Emit(uint8_t b) {
        FOut[FProduced++] = b;
        ++FHave;
    }

    // The window after a call: the bytes it held, followed by what the call
    // produced, the last kWindow of them.
    void KeepWindow() {
        const uint32_t n = std::min(FProduced, kWindow);
        const uint8_t* from = FOut + (FProduced - n);
        uint32_t at = (FWinPos + FProduced - n) & kWindowMask;
        const uint32_t first = std::min(n, kWindow - at);
        std::memcpy(FWindow.get() + at, from, first);
        std::memcpy(FWindow.get(), from + first, n - first);
        FWinPos += FProduced;
    }

    TStep Header() {
        if (FLastBlock) {
            FState = TState::sDone;
            return TStep::tsPause;
        }
        if (!Need(3)) return TStep::tsPause;
        FLastBlock = Take(1) != 0;
        switch (Take(2)) {
            case 0:
                Take(FCount % 8);  // stored data starts at a byte boundary
                FState = TState::sStoredLength;
                return TStep::tsGoOn;
            case 1:
                FLit = &FFixedLit;
                FDist = &FFixedDist;
                FState = TState::sBlock;
                return TStep::tsGoOn;
            case 2: FState = TState::sTableSizes; return TStep::tsGoOn;
            default: return TStep::tsBad;
        }
    }

    TStep StoredLength() {
        if (!Need(32)) return TStep::tsPause;
        const uint32_t len = Take(16);
        if ((Take(16) ^ 0xFFFFu) != len) return TStep::tsBad;
        FLeft = len;
        FState = TState::sStored;
        return TStep::tsGoOn;
    }

    // Whole bytes still held as bits go first, then the input is copied.
    TStep Stored() {
        while (FLeft > 0 && FCount >= 8 && FProduced < FCapacity) {
            Emit(static_cast<uint8_t>(Take(8)));
            --FLeft;
        }
        const uint32_t n = std::min({FLeft, FCapacity - FProduced, FAvail});
        if (FCount < 8 && n > 0) {
            // The bit buffer may hold bits of the next bytes ahead of its
            // count (the eight-byte refill); those bytes are copied here.
            FBits = 0;
            std::memcpy(FOut + FProduced, FNext, n);
            FHave += n;
            FProduced += n;
            FNext += n;
            FAvail -= n;
            FLeft -= n;
        }
        if (FLeft == 0) {
            FState = TState::sHeader;
            return TStep::tsGoOn;
        }
        return FProduced == FCapacity || (FAvail == 0 && FCount < 8) ? TStep::tsPause : TStep::tsGoOn;
    }

    TStep TableSizes() {
        if (!Need(14)) return TStep::tsPause;
        FNLit = Take(5) + 257;
        FNDist = Take(5) + 1;
        FNCl = Take(4) + 4;
        if (FNLit > 286) return TStep::tsBad;
        FIndex = 0;
        std::fill(std::begin(FLengths), std::end(FLengths), 0);
        FState = TState::sClLengths;
        return TStep::tsGoOn;
    }

    TStep ClLengths() {
        for (; FIndex < FNCl; ++FIndex) {
            if (!Need(3)) return TStep::tsPause;
            FLengths[kClOrder[FIndex]] = static_cast<uint8_t>(Take(3));
        }
        if (!FCl.Build(FLengths, 19)) return TStep::tsBad;
        std::fill(std::begin(FLengths), std::end(FLengths), 0);
        FIndex = 0;
        FState = TState::sLengths;
        return TStep::tsGoOn;
    }

    // The code lengths of both codes, each with its repeat count read in
    // the same step as its symbol.
    TStep Lengths() {
        const uint32_t total = FNLit + FNDist;
        while (FIndex < total) {
            Need(7 + kMaxBits);
            unsigned used = 0;
            const int sym = FCl.Decode(FBits, FCount, used);
            if (sym == kNeedMore) return TStep::tsPause;
            if (sym < 0) return TStep::tsBad;
            if (sym < 16) {
                Take(used);
                FLengths[FIndex++] = static_cast<uint8_t>(sym);
                continue;
            }
            static constexpr uint8_t kExtra[3] = {2, 3, 7};
            static constexpr uint8_t kBase[3] = {3, 3, 11};
            const unsigned extra = kExtra[sym - 16];
            if (FCount < used + extra) return TStep::tsPause;
            if (sym == 16 && FIndex == 0) return TStep::tsBad;
            Take(used);
            const uint32_t repeat = kBase[sym - 16] + Take(extra);
            if (FIndex + repeat > total) return TStep::tsBad;
            const uint8_t value = sym == 16 ? FLengths[FIndex - 1] : 0;
            std::fill(FLengths + FIndex, FLengths + FIndex + repeat, value);
            FIndex += repeat;
        }
        // A block without an end-of-block code could never end.
        if (FLengths[256] == 0) return TStep::tsBad;
        if (!FDynLit.Build(FLengths, static_cast<int>(FNLit)) ||
            !FDynDist.Build(FLengths + FNLit, static_cast<int>(FNDist)))
            return TStep::tsBad;
        FLit = &FDynLit;
        FDist = &FDynDist;
        FState = TState::sBlock;
        return TStep::tsGoOn;
    }

    // Literals and lengths until the output is full, the input runs out or
    // the block ends; a length symbol is taken together with its extra bits.
    TStep Block() {
        const THuffman& lit = *FLit;
        while (FProduced < FCapacity) {
            if (FCount < kMaxBits + 16) Need(kMaxBits + 16);
            unsigned used = 0;
            const int sym = lit.Decode(FBits, FCount, used);
            if (sym == kNeedMore) return TStep::tsPause;
            if (sym < 0) return TStep::tsBad;
            if (sym < 256) {
                Take(used);
                Emit(static_cast<uint8_t>(sym));
                continue;
            }
            if (sym == 256) {
                Take(used);
                FState = TState::sHeader;
                return TStep::tsGoOn;
            }
            if (sym > 285) return TStep::tsBad;
            const unsigned extra = kLengthExtra[sym - 257];
            if (FCount < used + extra) return TStep::tsPause;
            Take(used);
            FLeft = kLengthBase[sym - 257] + Take(extra);
            FState = TState::sDistance;
            return TStep::tsGoOn;
        }
        return TStep::tsPause;
    }

    TStep Distance() {
        Need(kMaxBits + 14);
        unsigned used = 0;
        const int sym = FDist->Decode(FBits, FCount, used);
        if (sym == kNeedMore) return TStep::tsPause;
        if (sym < 0) return TStep::tsBad;
        const unsigned extra = kDistExtra[sym];
        if (FCount < used + extra) return TStep::tsPause;
        Take(used);
        FDistance = kDistBase[sym] + Take(extra);
        // A distance before the first byte of the entry names nothing.
        if (FDistance > FHave) return TStep::tsBad;
        FState = TState::sCopy;
        return TStep::tsGoOn;
    }

    // A match: its first bytes from the window where it reaches back past
    // this call's output, the rest from the output itself (eight bytes at a
    // time where the distance allows).
    TStep Copy() {
        const uint32_t d = FDistance;
        uint32_t at = FProduced;
        const uint32_t end = at + std::min(FLeft, FCapacity - FProduced);
        if (d > at) {
            const uint32_t back = d - at;
            const uint32_t from = FWinPos - back;
            for (const uint32_t w = std::min(end, at + back); at < w; ++at)
                FOut[at] = FWindow[(from + at - FProduced) & kWindowMask];
        }
        // From here the source is inside this call's output, d bytes back.
        if (d >= 8)
            for (; at + 8 <= end; at += 8) std::memcpy(FOut + at, FOut + (at - d), 8);
        for (; at < end; ++at) FOut[at] = FOut[at - d];
        const uint32_t n = end - FProduced;
        FProduced = end;
        FHave += n;
        FLeft -= n;
        if (FLeft > 0) return TStep::tsPause;  // the output is full
        FState = TState::sBlock;
        return TStep::tsGoOn;
    }

    THuffman FFixedLit, FFixedDist, FDynLit, FDynDist, FCl;
    const THuffman* FLit = &FFixedLit;
    const THuffman* FDist = &FFixedDist;
    std::unique_ptr<uint8_t[]> FWindow;
    TState FState = TState::sHeader;
    const uint8_t* FNext = nullptr;
    uint32_t FAvail = 0;
    uint64_t FBits = 0;
    unsigned FCount = 0;
    uint8_t* FOut = nullptr;
    uint32_t FCapacity = 0;
    uint32_t FProduced = 0;
    uint32_t FWinPos = 0;  // where the window's next byte goes (modulo its size), as of the call's start
    uint64_t FHave = 0;    // bytes produced since the start: no distance may reach further back
    bool FLastBlock = false;
    uint32_t FLeft = 0;  // bytes left of a stored block or of a copy
    uint32_t FDistance = 0;
    uint32_t FNLit = 0, FNDist = 0, FNCl = 0, FIndex = 0;
    uint8_t FLengths[kLitCodes + kDistCodes] = {};
};

}  // namespace

std::unique_ptr<TZAMethodDecoder> CreateDeflate64Decoder() { return std::make_unique<TDeflate64Decoder>(); }

}  // namespace za
