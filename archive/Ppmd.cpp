// Method 98, PPMd version I revision 1: a context model of orders up to 16
// driving a carry-less range coder. The entry's data starts with two bytes
// (little-endian): bits 0-3 the model order minus one, bits 4-11 the model's
// memory in MiB minus one, bits 12-15 what the model does when its memory is
// full (0 starts afresh, 1 cuts the model down to its lower orders).
//
// The decoder must build exactly the model the encoder built, byte for byte
// of its memory: where a context lands decides when memory runs out and
// which contexts a cut-off keeps. So the model lives in one block of the
// declared size, addressed by 32-bit offsets, and its allocator hands out
// 12-byte units from the same free lists in the same order as the encoder's.
// Offset 0 is the null reference; the block starts one unit further on.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "archive/MethodDecoder.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZA_PPMD_X86 1
#endif

namespace za {

namespace {

constexpr uint32_t kUnitSize = 12;
constexpr uint32_t kBase = kUnitSize;  // the model's first byte: offsets below are null
constexpr unsigned kIndexCount = 38;
constexpr unsigned kMaxOrder = 16;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kOrderBound = 9;  // a cut-off drops empty contexts above this order
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = 14;
constexpr unsigned kInterval = 1u << 7;
constexpr unsigned kBinScale = 1u << kTotBits;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kFreeStamp = 0xFFFFFFFFu;
// Bytes past the model's block that the scan of a context's states may read
// (32 states at a time) and ignores.
constexpr uint32_t kReadSlack = 192;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// The model's records are overlaid on its memory block and read as several
// types (a unit is a context, a run of symbol states or a free block in
// turn), so they are declared as aliasing anything.
struct [[gnu::may_alias]] TState {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;  // two halves: states lie at 6-byte steps
    uint16_t successorHigh;
    uint32_t Successor() const { return successorLow | static_cast<uint32_t>(successorHigh) << 16; }
    void SetSuccessor(uint32_t v) {
        successorLow = static_cast<uint16_t>(v);
        successorHigh = static_cast<uint16_t>(v >> 16);
    }
};

static_assert(sizeof(TState) == 6, "the scans of a context's states count on 6-byte steps");

// numStats is the number of symbols minus one; a context of one symbol
// keeps its state in place of summFreq and stats.
struct [[gnu::may_alias]] TContext {
    uint8_t numStats;
    uint8_t flags;
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;
    TState* OneState() { return reinterpret_cast<TState*>(&summFreq); }
};

struct [[gnu::may_alias]] TFreeBlock {
    uint32_t stamp;  // kFreeStamp while the block is free
    uint32_t next;
    uint32_t units;
};

// Secondary escape estimation: the escape frequency of a context with
// masked symbols, learnt per class of context.
struct TSee {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
    void Init(unsigned value) {
        shift = kPeriodBits - 4;
        summ = static_cast<uint16_t>(value << shift);
        count = 7;
    }
    unsigned Mean() {
        const unsigned r = summ >> shift;
        summ = static_cast<uint16_t>(summ - r);
        return r + (r == 0);
    }
    void Update() {
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<uint16_t>(summ * 2);
            count = static_cast<uint8_t>(3u << shift++);
        }
    }
};

struct TTables {
    uint8_t indexToUnits[kIndexCount];
    uint8_t unitsToIndex[128];
    uint8_t ns2bsIndex[256];
    uint8_t ns2Index[260];
    constexpr TTables() : indexToUnits(), unitsToIndex(), ns2bsIndex(), ns2Index() {
        unsigned i = 0, k = 1;
        for (; i < 4; ++i, k += 1) indexToUnits[i] = static_cast<uint8_t>(k);
        for (++k; i < 8; ++i, k += 2) indexToUnits[i] = static_cast<uint8_t>(k);
        for (++k; i < 12; ++i, k += 3) indexToUnits[i] = static_cast<uint8_t>(k);
        for (++k; i < kIndexCount; ++i, k += 4) indexToUnits[i] = static_cast<uint8_t>(k);
        for (k = 0, i = 0; k < 128; ++k) {
            i += indexToUnits[i] < k + 1;
            unitsToIndex[k] = static_cast<uint8_t>(i);
        }
        ns2bsIndex[0] = 0;
        ns2bsIndex[1] = 2;
        for (i = 2; i < 11; ++i) ns2bsIndex[i] = 4;
        for (i = 11; i < 256; ++i) ns2bsIndex[i] = 6;
        for (i = 0; i < 5; ++i) ns2Index[i] = static_cast<uint8_t>(i);
        unsigned m = 5, step = 1;
        k = 1;
        for (i = 5; i < 260; ++i) {
            ns2Index[i] = static_cast<uint8_t>(m);
            if (--k == 0) {
                k = ++step;
                ++m;
            }
        }
    }
};
constexpr TTables kTables;

inline uint32_t UnitBytes(uint32_t units) { return units * kUnitSize; }
inline unsigned UnitsToIndex(uint32_t units) { return kTables.unitsToIndex[units - 1]; }
inline uint32_t IndexToUnits(unsigned index) { return kTables.indexToUnits[index]; }

// The symbols still open while one symbol is decoded, one bit each: those
// of the contexts it escaped from are closed.
struct TOpenSet {
    alignas(16) uint8_t bits[32];
    void OpenAll() { std::memset(bits, 0xFF, sizeof bits); }
    void Close(uint8_t symbol) { bits[symbol >> 3] &= static_cast<uint8_t>(~(1u << (symbol & 7))); }
    unsigned Mask(uint8_t symbol) const { return 0u - ((bits[symbol >> 3] >> (symbol & 7)) & 1u); }
};

// The running sums of the open states' frequencies into cum; returns the
// last. A frequency is below 256, so 256 of them fit in 16 bits.
uint32_t MaskedSumsPlain(const TState* stats, unsigned total, const TOpenSet& open, uint16_t* cum) {
    uint32_t sum = 0;
    for (unsigned i = 0; i < total; ++i) {
        sum += stats[i].freq & open.Mask(stats[i].symbol);
        cum[i] = static_cast<uint16_t>(sum);
    }
    return sum;
}

#ifdef ZA_PPMD_X86
#define ZA_PPMD_TARGET __attribute__((target("avx2")))

// Two 16-byte loads, at p and 96 bytes on, as one register.
ZA_PPMD_TARGET inline __m256i LoadTwo(const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 96)), 1);
}

// The (symbol, frequency) pairs of eight 6-byte states from p and eight
// from p + 96, one per 16-bit lane.
ZA_PPMD_TARGET inline __m256i GatherPairs(const uint8_t* p) {
    const __m256i fromA = _mm256_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                           0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i fromB = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1,  //
                                           -1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
    const __m256i fromC = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11,  //
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
    return _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(LoadTwo(p), fromA), _mm256_shuffle_epi8(LoadTwo(p + 16), fromB)),
        _mm256_shuffle_epi8(LoadTwo(p + 32), fromC));
}

// 0xFF for each symbol byte that is open: its byte of the set picked from
// either half by a shuffle, then its bit.
ZA_PPMD_TARGET inline __m256i OpenBytes(__m256i symbols, const TOpenSet& open) {
    const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(open.bits)));
    const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(open.bits + 16)));
    const __m256i index = _mm256_and_si256(_mm256_srli_epi16(symbols, 3), _mm256_set1_epi8(0x1F));
    // An index with its top bit set selects 0: bytes 16-31 miss the low
    // half, bytes 0-15 the high one.
    const __m256i byte = _mm256_or_si256(_mm256_shuffle_epi8(lo, _mm256_adds_epu8(index, _mm256_set1_epi8(0x70))),
                                         _mm256_shuffle_epi8(hi, _mm256_sub_epi8(index, _mm256_set1_epi8(16))));
    const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,  //
                                          1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(symbols, _mm256_set1_epi8(7)));
    return _mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit);
}

// Running sums within each 128-bit half, and each half's total in all its
// lanes.
ZA_PPMD_TARGET inline __m256i HalfSums(__m256i& x) {
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
    const __m256i top = _mm256_shufflehi_epi16(x, 0xFF);
    return _mm256_unpackhi_epi64(top, top);
}

// What MaskedSumsPlain gives, 32 states a step: x0 holds states 0-7 and
// 16-23, x1 8-15 and 24-31. Reads up to 31 states past the last (kReadSlack
// bytes), their lanes cleared; cum takes total rounded up to 32.
ZA_PPMD_TARGET uint32_t MaskedSumsAvx2(const TState* stats, unsigned total, const TOpenSet& open, uint16_t* cum) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(stats);
    const __m256i lowByte = _mm256_set1_epi16(0x00FF);
    const __m256i lanes0 = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const __m256i lanes1 = _mm256_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    __m256i carry = _mm256_setzero_si256();
    for (unsigned i = 0; i < total; i += 32, bytes += 32 * sizeof(TState)) {
        const __m256i pairs0 = GatherPairs(bytes);
        const __m256i pairs1 = GatherPairs(bytes + 48);
        const __m256i symbols =
            _mm256_packus_epi16(_mm256_and_si256(pairs0, lowByte), _mm256_and_si256(pairs1, lowByte));
        const __m256i open8 = OpenBytes(symbols, open);
        const __m256i left = _mm256_set1_epi16(static_cast<int16_t>(total - i));
        const __m256i keep0 = _mm256_and_si256(_mm256_unpacklo_epi8(open8, open8), _mm256_cmpgt_epi16(left, lanes0));
        const __m256i keep1 = _mm256_and_si256(_mm256_unpackhi_epi8(open8, open8), _mm256_cmpgt_epi16(left, lanes1));
        __m256i x0 = _mm256_and_si256(_mm256_srli_epi16(pairs0, 8), keep0);
        __m256i x1 = _mm256_and_si256(_mm256_srli_epi16(pairs1, 8), keep1);
        // With t0-t3 the totals of states 0-7, 8-15, 16-23 and 24-31: x0
        // gains (0 | t0 + t1) and x1 (t0 | t0 + t1 + t2), both the carry.
        const __m256i t02 = HalfSums(x0);
        const __m256i t13 = HalfSums(x1);
        const __m256i pairsTotal = _mm256_add_epi16(t02, t13);
        const __m256i below = _mm256_add_epi16(carry, _mm256_permute2x128_si256(pairsTotal, pairsTotal, 0x08));
        x0 = _mm256_add_epi16(x0, below);
        x1 = _mm256_add_epi16(x1, _mm256_add_epi16(below, t02));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cum + i), _mm256_permute2x128_si256(x0, x1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cum + i + 16), _mm256_permute2x128_si256(x0, x1, 0x31));
        carry = _mm256_add_epi16(carry,
                                 _mm256_add_epi16(pairsTotal, _mm256_permute2x128_si256(pairsTotal, pairsTotal, 0x01)));
    }
    return static_cast<uint32_t>(_mm256_extract_epi16(carry, 0)) & 0xFFFFu;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

uint32_t MaskedSums(const TState* stats, unsigned total, const TOpenSet& open, uint16_t* cum) {
#ifdef ZA_PPMD_X86
    if (HaveAvx2()) return MaskedSumsAvx2(stats, total, open, cum);
#endif
    return MaskedSumsPlain(stats, total, open, cum);
}

// The state of symbol among the states from p on, which hold it. Past the
// first two, eight states a step: the bytes equal to the symbol, kept where
// a state's symbol lies (every sixth byte). Reads up to seven states past
// the one found (within kReadSlack).
[[gnu::noinline]] TState* FindStateFurther(TState* p, uint8_t symbol) {
#ifdef ZA_PPMD_X86
    const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
    for (auto* bytes = reinterpret_cast<uint8_t*>(p);; bytes += 48, p += 8) {
        const auto a = static_cast<uint64_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), want)));
        const auto b = static_cast<uint64_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16)), want)));
        const auto c = static_cast<uint64_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 32)), want)));
        const uint64_t hits = (a & 0x1041) | (b & 0x4104) << 16 | (c & 0x0410) << 32;
        if (hits != 0) return p + __builtin_ctzll(hits) / 6;
    }
#else
    while (p->symbol != symbol) ++p;
    return p;
#endif
}
inline TState* FindState(TState* p, uint8_t symbol) {
    if (p[0].symbol == symbol) return p;
    if (p[1].symbol == symbol) return p + 1;
    return FindStateFurther(p + 2, symbol);
}

// The first of n running sums above count, without a branch per step.
unsigned FirstAbove(const uint16_t* cum, unsigned n, uint32_t count) {
    const uint16_t* base = cum;
    while (n > 1) {
        const unsigned half = n / 2;
        base = base[half] <= count ? base + half : base;
        n -= half;
    }
    return static_cast<unsigned>(base - cum) + (*base <= count);
}

// The model and its range decoder. Input comes from a buffer the caller
// guarantees holds every byte one symbol can take (or the entry's last
// byte); reading past it marks the data as truncated.
class TPpmdModel {
public:
    /// Takes a block of kBase + size + kUnitSize + kReadSlack bytes.
    void Init(uint8_t* memory, uint32_t size, unsigned maxOrder, bool cutOff) {
        FMem = memory;
        FSize = size;
        FMaxOrder = maxOrder;
        FCutOff = cutOff;
        FOverrun = false;
        FBad = false;
        std::memset(FMem, 0, kBase);
        std::memset(FMem + kBase + size, 0, kUnitSize + kReadSlack);
        RestartModel();
    }

    void SetInput(const uint8_t* next, const uint8_t* end) {
        FNext = next;
        FEnd = end;
    }
    const uint8_t* Next() const { return FNext; }
    bool Overrun() const { return FOverrun; }

    void InitRange() {
        FLow = 0;
        FRange = 0xFFFFFFFFu;
        FCode = 0;
        for (int i = 0; i < 4; ++i) FCode = FCode << 8 | ReadByte();
    }

    /// The next byte, -1 at the end mark, -2 for data no encoder writes.
    int DecodeSymbol() {
        TContext* mc = FMinContext;
        if (mc->numStats != 0) {
            DecodeSymbol1(mc);
        } else {
            DecodeBinSymbol(mc);
        }
        while (FFoundState == nullptr) {
            if (!Normalize()) return -2;
            do {
                ++FOrderFall;
                if (mc->suffix == 0) return -1;
                mc = Ctx(mc->suffix);
            } while (mc->numStats == FNumMasked);
            DecodeSymbol2(mc);
        }
        if (FBad) return -2;
        const int symbol = FFoundState->symbol;
        if (FOrderFall == 0 && FFoundState->Successor() >= FUnitsStart) {
            FMaxContext = Ctx(FFoundState->Successor());
        } else {
            UpdateModel(mc);
        }
        FMinContext = FMaxContext;
        if (!Normalize()) return -2;
        return symbol;
    }

private:
    // ---- memory references ----
    TContext* Ctx(uint32_t ref) const { return reinterpret_cast<TContext*>(FMem + ref); }
    TState* States(uint32_t ref) const { return reinterpret_cast<TState*>(FMem + ref); }
    TFreeBlock* Block(uint32_t ref) const { return reinterpret_cast<TFreeBlock*>(FMem + ref); }
    uint32_t Ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - FMem); }
    TState* StatsOf(const TContext* c) const { return States(c->stats); }

    // ---- range decoder ----
    uint8_t ReadByte() {
        if (FNext != FEnd) return *FNext++;
        FOverrun = true;
        return 0;
    }
    uint32_t Threshold(uint32_t total) {
        FRange /= total;
        if (FRange == 0) {
            FBad = true;
            FRange = 1;
        }
        return (FCode - FLow) / FRange;
    }
    // Divides the range into total steps and returns the code's offset in
    // it; the code lies below a sum of frequencies when Below says so. A
    // product of the step saves the second division the step count takes.
    uint32_t Split(uint32_t total) {
        FRange /= total;
        if (FRange == 0) {
            FBad = true;
            FRange = 1;
        }
        return FCode - FLow;
    }
    uint32_t BinSplit() {
        FRange >>= kTotBits;
        if (FRange == 0) {
            FBad = true;
            FRange = 1;
        }
        return FCode - FLow;
    }
    bool Below(uint32_t offset, uint32_t sum) const { return offset < static_cast<uint64_t>(FRange) * sum; }
    void Take(uint32_t low, uint32_t high) {
        FLow += FRange * low;
        FRange *= high - low;
    }
    // Shifts out settled top bytes; a range squeezed below kBot is cut to
    // end at the next kBot boundary, so no carry ever reaches written bytes.
    // A valid stream needs a handful of steps; a range cut to nothing only
    // comes from data no encoder wrote.
    bool Normalize() {
        for (int step = 0; step < 16; ++step) {
            if ((FLow ^ (FLow + FRange)) >= kTop) {
                if (FRange >= kBot) return !FBad;
                FRange = (0u - FLow) & (kBot - 1);
                if (FRange == 0) return false;
            }
            FCode = FCode << 8 | ReadByte();
            FRange <<= 8;
            FLow <<= 8;
        }
        return false;
    }

    // ---- allocator ----
    void InsertBlock(uint32_t ref, unsigned index, uint32_t units) {
        TFreeBlock* b = Block(ref);
        b->stamp = kFreeStamp;
        b->next = FFreeHead[index];
        b->units = units;
        FFreeHead[index] = ref;
        ++FFreeCount[index];
    }
    uint32_t RemoveBlock(unsigned index) {
        const uint32_t ref = FFreeHead[index];
        FFreeHead[index] = Block(ref)->next;
        --FFreeCount[index];
        return ref;
    }
    void SplitBlock(uint32_t ref, unsigned oldIndex, unsigned newIndex) {
        uint32_t diff = IndexToUnits(oldIndex) - IndexToUnits(newIndex);
        uint32_t p = ref + UnitBytes(IndexToUnits(newIndex));
        unsigned i = UnitsToIndex(diff);
        if (IndexToUnits(i) != diff) {
            const uint32_t k = IndexToUnits(--i);
            InsertBlock(p, i, k);
            p += UnitBytes(k);
            diff -= k;
        }
        InsertBlock(p, UnitsToIndex(diff), diff);
    }
    uint32_t UsedMemory() const {
        uint32_t used = FSize - (FHiUnit - FLoUnit) - (FUnitsStart - FText);
        for (unsigned i = 0; i < kIndexCount; ++i) used -= UnitBytes(IndexToUnits(i)) * FFreeCount[i];
        return used;
    }
    void InitAllocator() {
        std::fill(std::begin(FFreeHead), std::end(FFreeHead), 0u);
        std::fill(std::begin(FFreeCount), std::end(FFreeCount), 0u);
        FText = kBase;
        FHiUnit = kBase + FSize;
        FLoUnit = FUnitsStart = FHiUnit - UnitBytes(FSize / 8 / kUnitSize * 7);
        FGlueCount = 0;
    }

    // Merges each free block with the free blocks right after it, then
    // files the merged blocks again by size, in the order they were found.
    void GlueFreeBlocks() {
        if (FLoUnit != FHiUnit) FMem[FLoUnit] = 0;
        uint32_t head = 0, tail = 0;
        for (unsigned i = 0; i < kIndexCount; ++i) {
            while (FFreeHead[i] != 0) {
                const uint32_t p = RemoveBlock(i);
                TFreeBlock* b = Block(p);
                if (b->units == 0) continue;
                for (TFreeBlock* n = Block(p + UnitBytes(b->units)); n->stamp == kFreeStamp && n->units != 0;
                     n = Block(p + UnitBytes(b->units))) {
                    b->units += n->units;
                    n->units = 0;
                }
                b->next = 0;
                if (tail != 0) {
                    Block(tail)->next = p;
                } else {
                    head = p;
                }
                tail = p;
            }
        }
        while (head != 0) {
            uint32_t p = head;
            head = Block(p)->next;
            uint32_t units = Block(p)->units;
            if (units == 0) continue;
            for (; units > 128; units -= 128, p += UnitBytes(128)) InsertBlock(p, kIndexCount - 1, 128);
            unsigned i = UnitsToIndex(units);
            if (IndexToUnits(i) != units) {
                const uint32_t k = units - IndexToUnits(--i);
                InsertBlock(p + UnitBytes(units - k), k - 1, k);
            }
            InsertBlock(p, i, IndexToUnits(i));
        }
        FGlueCount = 1u << 13;
    }
    uint32_t AllocUnitsRare(unsigned index) {
        if (FGlueCount == 0) {
            GlueFreeBlocks();
            if (FFreeHead[index] != 0) return RemoveBlock(index);
        }
        unsigned i = index;
        do {
            if (++i == kIndexCount) {
                --FGlueCount;
                const uint32_t bytes = UnitBytes(IndexToUnits(index));
                if (FUnitsStart - FText > bytes) return FUnitsStart -= bytes;
                return 0;
            }
        } while (FFreeHead[i] == 0);
        const uint32_t ref = RemoveBlock(i);
        SplitBlock(ref, i, index);
        return ref;
    }
    uint32_t AllocUnits(uint32_t units) {
        const unsigned index = UnitsToIndex(units);
        if (FFreeHead[index] != 0) return RemoveBlock(index);
        const uint32_t bytes = UnitBytes(IndexToUnits(index));
        if (FHiUnit - FLoUnit >= bytes) {
            const uint32_t ref = FLoUnit;
            FLoUnit += bytes;
            return ref;
        }
        return AllocUnitsRare(index);
    }
    uint32_t AllocContext() {
        if (FHiUnit != FLoUnit) return FHiUnit -= kUnitSize;
        if (FFreeHead[0] != 0) return RemoveBlock(0);
        return AllocUnitsRare(0);
    }
    void CopyUnits(uint32_t to, uint32_t from, uint32_t units) {
        std::memmove(FMem + to, FMem + from, UnitBytes(units));
    }
    uint32_t ExpandUnits(uint32_t old, uint32_t oldUnits) {
        const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(oldUnits + 1);
        if (i0 == i1) return old;
        const uint32_t ref = AllocUnits(oldUnits + 1);
        if (ref != 0) {
            CopyUnits(ref, old, oldUnits);
            InsertBlock(old, i0, oldUnits);
        }
        return ref;
    }
    uint32_t ShrinkUnits(uint32_t old, uint32_t oldUnits, uint32_t newUnits) {
        const unsigned i0 = UnitsToIndex(oldUnits), i1 = UnitsToIndex(newUnits);
        if (i0 == i1) return old;
        if (FFreeHead[i1] != 0) {
            const uint32_t ref = RemoveBlock(i1);
            CopyUnits(ref, old, newUnits);
            InsertBlock(old, i0, IndexToUnits(i0));
            return ref;
        }
        SplitBlock(old, i0, i1);
        return old;
    }
    void FreeUnits(uint32_t ref, uint32_t units) {
        const unsigned index = UnitsToIndex(units);
        InsertBlock(ref, index, IndexToUnits(index));
    }
    // A unit right at the start of the units joins the text area's side.
    void SpecialFreeUnit(uint32_t ref) {
        if (ref != FUnitsStart) {
            InsertBlock(ref, 0, 1);
        } else {
            Block(ref)->stamp = kFreeStamp;
            FUnitsStart += kUnitSize;
        }
    }
    // Moves a run of units near the start of the units area to a free block
    // further up, so the text area can grow over the space.
    uint32_t MoveUnitsUp(uint32_t old, uint32_t units) {
        const unsigned index = UnitsToIndex(units);
        if (old > FUnitsStart + 16 * 1024 || old > FFreeHead[index]) return old;
        const uint32_t ref = RemoveBlock(index);
        CopyUnits(ref, old, units);
        if (old != FUnitsStart) {
            InsertBlock(old, index, IndexToUnits(index));
        } else {
            FUnitsStart += UnitBytes(IndexToUnits(index));
        }
        return ref;
    }
    // Free blocks at the start of the units area go over to the text area.
    void ExpandTextArea() {
        uint32_t count[kIndexCount] = {};
        if (FLoUnit != FHiUnit) Block(FLoUnit)->stamp = 0;
        while (Block(FUnitsStart)->stamp == kFreeStamp) {
            TFreeBlock* b = Block(FUnitsStart);
            b->stamp = 0;
            ++count[UnitsToIndex(b->units)];
            FUnitsStart += UnitBytes(b->units);
        }
        for (unsigned i = 0; i < kIndexCount; ++i) {
            for (uint32_t* link = &FFreeHead[i]; count[i] != 0 && *link != 0; link = &Block(*link)->next) {
                while (*link != 0 && Block(*link)->stamp == 0) {
                    *link = Block(*link)->next;
                    --FFreeCount[i];
                    if (--count[i] == 0) break;
                }
                if (*link == 0) break;
            }
        }
    }

    // ---- model ----
    void RestartModel() {
        InitAllocator();
        FOrderFall = static_cast<int>(FMaxOrder);
        FRunLength = FInitRL = -static_cast<int>(std::min(FMaxOrder, 12u)) - 1;
        FPrevSuccess = 0;
        FMaxContext = FMinContext = Ctx(AllocContext());
        FMaxContext->suffix = 0;
        FMaxContext->numStats = 255;
        FMaxContext->flags = 0;
        FMaxContext->summFreq = 256 + 1;
        FMaxContext->stats = AllocUnits(256 / 2);
        TState* s = StatsOf(FMaxContext);
        for (unsigned i = 0; i < 256; ++i) {
            s[i].symbol = static_cast<uint8_t>(i);
            s[i].freq = 1;
            s[i].SetSuccessor(0);
        }
        FFoundState = s;
        unsigned i = 0;
        for (unsigned m = 0; m < 25; ++m) {
            while (kTables.ns2Index[i] == m) ++i;
            for (unsigned k = 0; k < 8; ++k) {
                const auto v = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
                for (unsigned r = 0; r < 64; r += 8) FBinSumm[m][k + r] = v;
            }
        }
        i = 0;
        for (unsigned m = 0; m < 24; ++m) {
            while (kTables.ns2Index[i + 3] == m + 3) ++i;
            for (TSee& see : FSee[m]) see.Init(2 * i + 5);
        }
        FDummySee.summ = 0;
        FDummySee.shift = kPeriodBits;
        FDummySee.count = 64;
    }
    // Before a symbol is decoded every symbol is open; escaping from a
    // context closes its symbols for the contexts below.
    void OpenAllSymbols() { FOpen.OpenAll(); }

    // Halves the frequencies of a context whose found symbol grew too
    // frequent, keeping the states sorted and dropping those that reach 0.
    void Rescale(TContext* mc) {
        TState* stats = StatsOf(mc);
        TState* p = FFoundState;
        for (; p != stats; --p) std::swap(p[0], p[-1]);
        p->freq = static_cast<uint8_t>(p->freq + 4);
        mc->summFreq = static_cast<uint16_t>(mc->summFreq + 4);
        uint32_t escFreq = mc->summFreq - p->freq;
        const unsigned adder = FOrderFall != 0;
        p->freq = static_cast<uint8_t>((p->freq + adder) >> 1);
        uint32_t sum = p->freq;
        for (unsigned i = mc->numStats; i != 0; --i) {
            escFreq -= (++p)->freq;
            p->freq = static_cast<uint8_t>((p->freq + adder) >> 1);
            sum += p->freq;
            if (p[0].freq > p[-1].freq) {
                const TState tmp = *p;
                TState* s = p;
                do s[0] = s[-1];
                while (--s != stats && tmp.freq > s[-1].freq);
                *s = tmp;
            }
        }
        mc->summFreq = static_cast<uint16_t>(sum);
        if (p->freq == 0) {
            unsigned zeros = 0;
            do ++zeros;
            while ((--p)->freq == 0);
            escFreq += zeros;
            const uint32_t oldUnits = (mc->numStats + 2u) >> 1;
            mc->numStats = static_cast<uint8_t>(mc->numStats - zeros);
            if (mc->numStats == 0) {
                DropToOneState(mc, oldUnits, escFreq);
                return;
            }
            mc->stats = ShrinkUnits(mc->stats, oldUnits, (mc->numStats + 2u) >> 1);
            stats = StatsOf(mc);
            mc->flags &= static_cast<uint8_t>(~0x08);
            for (unsigned i = 0; i <= mc->numStats; ++i) mc->flags |= 0x08 * (stats[i].symbol >= 0x40);
        }
        escFreq -= escFreq >> 1;
        mc->summFreq = static_cast<uint16_t>(mc->summFreq + escFreq);
        mc->flags |= 0x04;
        FFoundState = StatsOf(mc);
    }
    void DropToOneState(TContext* mc, uint32_t oldUnits, uint32_t escFreq) {
        TState tmp = *StatsOf(mc);
        const uint32_t freq = escFreq != 0 ? (2u * tmp.freq + escFreq - 1) / escFreq : kMaxFreq / 3;
        tmp.freq = static_cast<uint8_t>(std::min<uint32_t>(freq, kMaxFreq / 3));
        FreeUnits(mc->stats, oldUnits);
        *mc->OneState() = tmp;
        mc->flags = static_cast<uint8_t>((mc->flags & 0x10) + 0x08 * (tmp.symbol >= 0x40));
        FFoundState = mc->OneState();
    }

    // Scales a context's frequencies down after states were dropped.
    void Refresh(TContext* mc, uint32_t oldUnits, bool scale) {
        unsigned i = mc->numStats;
        const unsigned sc = (scale || mc->summFreq >= 32768) ? 1 : 0;
        mc->stats = ShrinkUnits(mc->stats, oldUnits, (i + 2) >> 1);
        TState* p = StatsOf(mc);
        mc->flags = static_cast<uint8_t>((mc->flags & (0x10 + 0x04 * sc)) + 0x08 * (p->symbol >= 0x40));
        int escFreq = mc->summFreq - p->freq;
        p->freq = static_cast<uint8_t>((p->freq + sc) >> sc);
        unsigned sum = p->freq;
        do {
            escFreq -= (++p)->freq;
            p->freq = static_cast<uint8_t>((p->freq + sc) >> sc);
            sum += p->freq;
            mc->flags |= 0x08 * (p->symbol >= 0x40);
        } while (--i != 0);
        escFreq = (escFreq + static_cast<int>(sc)) >> sc;
        mc->summFreq = static_cast<uint16_t>(sum + static_cast<unsigned>(escFreq));
    }

    // Drops the states leading to text, and the contexts above them, of a
    // context and its successors; the null result removes the context.
    uint32_t CutOff(uint32_t ctx, unsigned order) {
        TContext* mc = Ctx(ctx);
        if (mc->numStats == 0) {
            TState* s = mc->OneState();
            if (s->Successor() >= FUnitsStart) {
                s->SetSuccessor(order < FMaxOrder ? CutOff(s->Successor(), order + 1) : 0);
                if (s->Successor() != 0 || order <= kOrderBound) return ctx;
            }
            SpecialFreeUnit(ctx);
            return 0;
        }
        const uint32_t units = (mc->numStats + 2u) >> 1;
        mc->stats = MoveUnitsUp(mc->stats, units);
        TState* stats = StatsOf(mc);
        int i = mc->numStats;
        for (TState* p = stats + i; p >= stats; --p) {
            if (p->Successor() < FUnitsStart) {
                p->SetSuccessor(0);
                std::swap(*p, stats[i--]);
            } else {
                p->SetSuccessor(order < FMaxOrder ? CutOff(p->Successor(), order + 1) : 0);
            }
        }
        if (i == mc->numStats || order == 0) return ctx;
        mc->numStats = static_cast<uint8_t>(i);
        if (i < 0) {
            FreeUnits(mc->stats, units);
            SpecialFreeUnit(ctx);
            return 0;
        }
        if (i == 0) {
            mc->flags = static_cast<uint8_t>((mc->flags & 0x10) + 0x08 * (stats->symbol >= 0x40));
            const TState one = *stats;
            FreeUnits(mc->stats, units);
            *mc->OneState() = one;
            mc->OneState()->freq = static_cast<uint8_t>((one.freq + 11) >> 3);
        } else {
            Refresh(mc, units, mc->summFreq > 16 * i);
        }
        return ctx;
    }

    // Memory ran out while the model grew: undo the half-made update, then
    // start afresh or cut the model down to three quarters of its memory.
    void RestoreModel(TContext* c1, TContext* minContext) {
        FText = kBase;
        TContext* c = FMaxContext;
        for (; c != c1; c = Ctx(c->suffix)) {
            if (--c->numStats == 0) {
                TState* s = StatsOf(c);
                c->flags = static_cast<uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
                const TState one = *s;
                SpecialFreeUnit(c->stats);
                *c->OneState() = one;
                c->OneState()->freq = static_cast<uint8_t>((one.freq + 11) >> 3);
            } else {
                Refresh(c, (c->numStats + 3u) >> 1, false);
            }
        }
        for (; c != minContext; c = Ctx(c->suffix)) {
            if (c->numStats == 0) {
                TState* s = c->OneState();
                s->freq = static_cast<uint8_t>(s->freq - (s->freq >> 1));
            } else {
                c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
                if (c->summFreq > 128 + 4u * c->numStats) Refresh(c, (c->numStats + 2u) >> 1, true);
            }
        }
        if (!FCutOff || UsedMemory() < (FSize >> 1)) {
            RestartModel();
            return;
        }
        while (FMaxContext->suffix != 0) FMaxContext = Ctx(FMaxContext->suffix);
        do {
            CutOff(Ref(FMaxContext), 0);
            ExpandTextArea();
        } while (UsedMemory() > 3 * (FSize >> 2));
        FGlueCount = 0;
        FOrderFall = static_cast<int>(FMaxOrder);
    }

    static TState* FindSymbol(TState* p, uint8_t symbol) { return FindState(p, symbol); }

    // The contexts one order up along the path the found symbol took, made
    // for each state whose successor still points into the text.
    uint32_t CreateSuccessors(bool skip, TState* p, TContext* c) {
        const uint32_t upBranch = FFoundState->Successor();
        TState* ps[kMaxOrder + 1];
        unsigned n = 0;
        uint8_t symbol = FFoundState->symbol;
        if (!skip) {
            ps[n++] = FFoundState;
            if (c->suffix == 0) return NewContexts(c, ps, n, upBranch, symbol);
        }
        if (p != nullptr) {
            c = Ctx(c->suffix);
        } else {
            p = NextSuffixState(c, symbol);
        }
        for (;;) {
            if (p->Successor() != upBranch) {
                c = Ctx(p->Successor());
                break;
            }
            if (n == kMaxOrder + 1) return 0;
            ps[n++] = p;
            if (c->suffix == 0) break;
            p = NextSuffixState(c, symbol);
        }
        return NewContexts(c, ps, n, upBranch, symbol);
    }
    // Moves c to its suffix and returns the state of symbol there, one
    // step more frequent.
    TState* NextSuffixState(TContext*& c, uint8_t symbol) {
        c = Ctx(c->suffix);
        if (c->numStats != 0) {
            TState* p = FindSymbol(StatsOf(c), symbol);
            const unsigned add = p->freq < kMaxFreq - 9;
            p->freq = static_cast<uint8_t>(p->freq + add);
            c->summFreq = static_cast<uint16_t>(c->summFreq + add);
            return p;
        }
        TState* p = c->OneState();
        p->freq = static_cast<uint8_t>(p->freq + ((Ctx(c->suffix)->numStats == 0) & (p->freq < 24)));
        return p;
    }
    uint32_t NewContexts(TContext* c, TState** ps, unsigned n, uint32_t upBranch, uint8_t foundSymbol) {
        if (n == 0) return Ref(c);
        const uint8_t symbol = FMem[upBranch];
        TContext ct{};
        ct.flags = static_cast<uint8_t>(0x10 * (foundSymbol >= 0x40) + 0x08 * (symbol >= 0x40));
        TState* one = ct.OneState();
        one->symbol = symbol;
        one->SetSuccessor(upBranch + 1);
        if (c->numStats != 0) {
            const TState* p = FindSymbol(StatsOf(c), symbol);
            const uint32_t cf = p->freq - 1u;
            const uint32_t s0 = c->summFreq - c->numStats - cf;
            uint32_t freq = 0;
            if (2 * cf <= s0) {
                freq = 5 * cf > s0;
            } else if (s0 != 0) {
                freq = (cf + 2 * s0 - 3) / s0;
            }
            one->freq = static_cast<uint8_t>(1 + freq);
        } else {
            one->freq = c->OneState()->freq;
        }
        uint32_t ref = Ref(c);
        do {
            const uint32_t made = AllocContext();
            if (made == 0) return 0;
            TContext* c1 = Ctx(made);
            std::memcpy(c1, &ct, 8);
            c1->suffix = ref;
            ref = made;
            ps[--n]->SetSuccessor(ref);
        } while (n != 0);
        return ref;
    }

    // The found symbol's successor is text: make it point one byte on, to
    // where the text goes on, in every context up the path that lacks one.
    uint32_t ReduceOrder(TState* p, TContext* c) {
        TContext* c1 = c;
        const uint32_t upBranch = FText;
        const uint8_t symbol = FFoundState->symbol;
        FFoundState->SetSuccessor(upBranch);
        ++FOrderFall;
        if (p != nullptr) {
            c = Ctx(c->suffix);
        } else {
            if (c->suffix == 0) return Ref(c);
            p = NextReduceState(c, symbol);
        }
        while (p->Successor() == 0) {
            p->SetSuccessor(upBranch);
            ++FOrderFall;
            if (c->suffix == 0) return Ref(c);
            p = NextReduceState(c, symbol);
        }
        if (p->Successor() <= upBranch) {
            TState* saved = FFoundState;
            FFoundState = p;
            p->SetSuccessor(CreateSuccessors(false, nullptr, c));
            FFoundState = saved;
        }
        if (FOrderFall == 1 && c1 == FMaxContext) {
            FFoundState->SetSuccessor(p->Successor());
            --FText;
        }
        return p->Successor();
    }
    TState* NextReduceState(TContext*& c, uint8_t symbol) {
        c = Ctx(c->suffix);
        if (c->numStats != 0) {
            TState* p = FindSymbol(StatsOf(c), symbol);
            const unsigned add = 2 * (p->freq < kMaxFreq - 9);
            p->freq = static_cast<uint8_t>(p->freq + add);
            c->summFreq = static_cast<uint16_t>(c->summFreq + add);
            return p;
        }
        TState* p = c->OneState();
        p->freq = static_cast<uint8_t>(p->freq + (p->freq < 32));
        return p;
    }

    // The found symbol, one step more frequent in the context below where
    // it was found; returns that state, or null at order 0.
    TState* RaiseInSuffix(TContext* mc, unsigned foundFreq, uint8_t symbol) {
        if (foundFreq >= kMaxFreq / 4 || mc->suffix == 0) return nullptr;
        TContext* c = Ctx(mc->suffix);
        if (c->numStats == 0) {
            TState* p = c->OneState();
            p->freq = static_cast<uint8_t>(p->freq + (p->freq < 32));
            return p;
        }
        TState* p = StatsOf(c);
        if (p->symbol != symbol) {
            p = FindSymbol(p + 1, symbol);
            if (p[0].freq >= p[-1].freq) {
                std::swap(p[0], p[-1]);
                --p;
            }
        }
        const unsigned add = 2 * (p->freq < kMaxFreq - 9);
        p->freq = static_cast<uint8_t>(p->freq + add);
        c->summFreq = static_cast<uint16_t>(c->summFreq + add);
        return p;
    }

    void UpdateModel(TContext* minContext) {
        const unsigned foundFreq = FFoundState->freq;
        const uint8_t symbol = FFoundState->symbol;
        uint32_t fSuccessor = FFoundState->Successor();
        TState* p = RaiseInSuffix(minContext, foundFreq, symbol);
        if (FOrderFall == 0 && fSuccessor != 0) {
            const uint32_t made = CreateSuccessors(true, p, minContext);
            FFoundState->SetSuccessor(made);
            if (made == 0) return RestoreModel(FMaxContext, minContext);
            FMaxContext = Ctx(made);
            return;
        }
        FMem[FText++] = symbol;
        uint32_t successor = FText;
        if (FText >= FUnitsStart) return RestoreModel(FMaxContext, minContext);
        if (fSuccessor != 0) {
            if (fSuccessor < FUnitsStart) fSuccessor = CreateSuccessors(false, p, minContext);
        } else {
            fSuccessor = ReduceOrder(p, minContext);
        }
        if (fSuccessor == 0) return RestoreModel(FMaxContext, minContext);
        if (--FOrderFall == 0) {
            successor = fSuccessor;
            FText -= FMaxContext != minContext;
        }
        TContext* c1 = AddSymbol(minContext, foundFreq, symbol, successor);
        if (c1 != nullptr) return RestoreModel(c1, minContext);
        FMaxContext = Ctx(fSuccessor);
    }
    // Adds the symbol to every context from the longest down to the one it
    // was found in; returns the context where memory ran out, or null.
    TContext* AddSymbol(TContext* minContext, unsigned foundFreq, uint8_t symbol, uint32_t successor) {
        const unsigned ns = minContext->numStats;
        const uint32_t s0 = minContext->summFreq - ns - foundFreq;
        const auto flag = static_cast<uint8_t>(0x08 * (symbol >= 0x40));
        for (TContext* c = FMaxContext; c != minContext; c = Ctx(c->suffix)) {
            if (!Grow(c, ns)) return c;
            uint32_t cf = 2 * foundFreq * (c->summFreq + 6u);
            const uint32_t sf = s0 + c->summFreq;
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
            } else {
                cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
                c->summFreq = static_cast<uint16_t>(c->summFreq + cf);
            }
            TState* p = StatsOf(c) + ++c->numStats;
            p->SetSuccessor(successor);
            p->symbol = symbol;
            p->freq = static_cast<uint8_t>(cf);
            c->flags |= flag;
        }
        return nullptr;
    }
    // Room for one more state in c; false when memory is out.
    bool Grow(TContext* c, unsigned ns) {
        const unsigned ns1 = c->numStats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                const uint32_t ref = ExpandUnits(c->stats, (ns1 + 1) >> 1);
                if (ref == 0) return false;
                c->stats = ref;
            }
            c->summFreq = static_cast<uint16_t>(c->summFreq + (3 * ns1 + 1 < ns));
            return true;
        }
        const uint32_t ref = AllocUnits(1);
        if (ref == 0) return false;
        TState* p = States(ref);
        *p = *c->OneState();
        c->stats = ref;
        p->freq = static_cast<uint8_t>(p->freq < kMaxFreq / 4 - 1 ? p->freq * 2 : kMaxFreq - 4);
        c->summFreq = static_cast<uint16_t>(p->freq + FInitEsc + (ns > 2));
        return true;
    }

    // ---- symbol decoding ----
    // The state decoded. Its successor is most often the next context, or
    // the text a new one is made from: its memory is fetched ahead while
    // the frequencies are updated.
    void Found(TState* p) {
        FFoundState = p;
        __builtin_prefetch(FMem + p->Successor());
    }
    void DecodeBinSymbol(TContext* mc) {
        TState* rs = mc->OneState();
        const unsigned index = kTables.ns2bsIndex[Ctx(mc->suffix)->numStats] + FPrevSuccess + mc->flags +
                               ((static_cast<uint32_t>(FRunLength) >> 26) & 0x20);
        uint16_t& bs = FBinSumm[kTables.ns2Index[rs->freq - 1]][index];
        const unsigned mean = (bs + 32u) >> kPeriodBits;
        if (Below(BinSplit(), bs)) {
            Take(0, bs);
            Found(rs);
            rs->freq = static_cast<uint8_t>(rs->freq + (rs->freq < 196));
            bs = static_cast<uint16_t>(bs + kInterval - mean);
            FPrevSuccess = 1;
            ++FRunLength;
        } else {
            Take(bs, kBinScale);
            bs = static_cast<uint16_t>(bs - mean);
            FInitEsc = kExpEscape[bs >> 10];
            OpenAllSymbols();
            FOpen.Close(rs->symbol);
            FNumMasked = 0;
            FPrevSuccess = 0;
            FFoundState = nullptr;
        }
    }

    void DecodeSymbol1(TContext* mc) {
        TState* p = StatsOf(mc);
        const uint32_t scale = mc->summFreq;
        const uint32_t offset = Split(scale);
        uint32_t hiCnt = p->freq;
        if (Below(offset, hiCnt)) {
            Take(0, hiCnt);
            FPrevSuccess = 2 * hiCnt >= scale;
            FRunLength += FPrevSuccess;
            Found(p);
            p->freq = static_cast<uint8_t>(hiCnt + 4);
            mc->summFreq = static_cast<uint16_t>(mc->summFreq + 4);
            if (p->freq > kMaxFreq) Rescale(mc);
            return;
        }
        FPrevSuccess = 0;
        for (unsigned i = mc->numStats; i != 0; --i) {
            hiCnt += (++p)->freq;
            if (Below(offset, hiCnt)) {
                Take(hiCnt - p->freq, hiCnt);
                Update1(mc, p);
                return;
            }
        }
        Take(hiCnt, scale);
        FNumMasked = mc->numStats;
        FFoundState = nullptr;
        OpenAllSymbols();
        const TState* const stats = StatsOf(mc);
        for (unsigned i = 0; i <= mc->numStats; ++i) FOpen.Close(stats[i].symbol);
    }
    void Update1(TContext* mc, TState* p) {
        Found(p);
        p->freq = static_cast<uint8_t>(p->freq + 4);
        mc->summFreq = static_cast<uint16_t>(mc->summFreq + 4);
        if (p[0].freq > p[-1].freq) {
            std::swap(p[0], p[-1]);
            FFoundState = --p;
            if (p->freq > kMaxFreq) Rescale(mc);
        }
    }

    TSee* EscapeSee(TContext* mc, uint32_t& scale) {
        if (mc->numStats == 0xFF) {
            scale = 1;
            return &FDummySee;
        }
        const unsigned ns = mc->numStats;
        const unsigned t = Ctx(mc->suffix)->numStats;
        const unsigned column = (mc->summFreq > 11 * (ns + 1)) + 2u * (2 * ns < t + FNumMasked) + mc->flags;
        TSee* see = &FSee[kTables.ns2Index[ns + 2] - 3][column];
        scale = see->Mean();
        return see;
    }

    void DecodeSymbol2(TContext* mc) {
        uint32_t scale = 0;
        TSee* see = EscapeSee(mc, scale);
        // The symbols not masked by the contexts escaped from. A context
        // may lack symbols of a longer one (rescaling drops rare symbols),
        // so every state is looked at rather than counting on a number.
        TState* const stats = StatsOf(mc);
        const unsigned total = mc->numStats + 1u;
        const TState* const end = stats + total;
        alignas(16) uint16_t cum[256];
        const uint32_t hiCnt = MaskedSums(stats, total, FOpen, cum);
        if (hiCnt == 0) {
            FBad = true;
            return;
        }
        scale += hiCnt;
        const uint32_t count = Threshold(scale);
        if (count < hiCnt) {
            // The running sums only grow, and a masked state adds nothing:
            // the states whose sum stays within count come first, and the
            // next one is the open state found.
            const unsigned k = FirstAbove(cum, total, count);
            TState* p = stats + k;
            Take(cum[k] - p->freq, cum[k]);
            see->Update();
            Update2(mc, p);
            return;
        }
        Take(hiCnt, scale);
        for (const TState* p = stats; p != end; ++p) FOpen.Close(p->symbol);
        see->summ = static_cast<uint16_t>(see->summ + scale);
        FNumMasked = mc->numStats;
    }
    void Update2(TContext* mc, TState* p) {
        Found(p);
        p->freq = static_cast<uint8_t>(p->freq + 4);
        mc->summFreq = static_cast<uint16_t>(mc->summFreq + 4);
        if (p->freq > kMaxFreq) Rescale(mc);
        FRunLength = FInitRL;
    }

    uint8_t* FMem = nullptr;
    uint32_t FSize = 0;
    unsigned FMaxOrder = 0;
    bool FCutOff = false;

    const uint8_t* FNext = nullptr;
    const uint8_t* FEnd = nullptr;
    bool FOverrun = false;
    bool FBad = false;
    uint32_t FLow = 0, FRange = 0, FCode = 0;

    uint32_t FFreeHead[kIndexCount] = {};
    uint32_t FFreeCount[kIndexCount] = {};
    uint32_t FText = 0, FUnitsStart = 0, FLoUnit = 0, FHiUnit = 0;
    uint32_t FGlueCount = 0;

    TContext* FMinContext = nullptr;
    TContext* FMaxContext = nullptr;
    TState* FFoundState = nullptr;
    int FOrderFall = 0, FRunLength = 0, FInitRL = 0;
    unsigned FInitEsc = 0;
    uint8_t FPrevSuccess = 0, FNumMasked = 0;
    TOpenSet FOpen = {};
    uint16_t FBinSumm[25][64] = {};
    TSee FSee[24][32] = {};
    TSee FDummySee = {};
};

// The most input bytes one symbol can take: a range decoder step for each
// context it escapes from (at most the order plus one) and the symbol's
// own, each a few bytes. Decoding waits for this much input, or the end of
// the entry's data, before each symbol, so it may stop between any two
// input pieces.
constexpr uint32_t kSymbolInput = 512;
constexpr uint32_t kStaging = 16384;

class TPpmdDecoder final : public TZAMethodDecoder {
public:
    bool Start(const TZAMethodParams& params) override {
        FParams = params;
        FLeft = static_cast<uint64_t>(std::max<int64_t>(params.uncompressedSize, 0));
        FNext = nullptr;
        FAvail = 0;
        FTaken = 0;
        FPos = FLen = 0;
        FPhase = TPhase::pHeader;
        return true;
    }
    void SetInput(const uint8_t* data, uint32_t count) override {
        FNext = data;
        FAvail = count;
    }
    uint32_t AvailIn() const override { return FAvail; }
    const char* Name() const override { return "PPMd"; }
    void Release() override {
        FMemory.reset();
        FMemorySize = 0;
    }

    TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) override {
        produced = 0;
        if (FLeft == 0) return TZADecodeResult::drStreamEnd;
        Stage();
        if (FPhase == TPhase::pHeader) {
            const TZADecodeResult r = ReadHeader();
            if (r != TZADecodeResult::drOk || FPhase == TPhase::pHeader) return r;
        }
        if (FPhase == TPhase::pFailed) return TZADecodeResult::drDataError;
        while (produced < capacity) {
            if (FLen - FPos < kSymbolInput && !InputEnded()) {
                Stage();
                if (FLen - FPos < kSymbolInput && !InputEnded()) return TZADecodeResult::drOk;
            }
            const TZADecodeResult r = DecodeRun(out, capacity, produced);
            if (r != TZADecodeResult::drOk) return r;
        }
        return TZADecodeResult::drOk;
    }

private:
    enum class TPhase : uint8_t { pHeader, pRangeInit, pSymbols, pFailed };

    bool InputEnded() const { return FAvail == 0 && FParams.compressedSize >= 0 && FTaken >= FParams.compressedSize; }
    // Moves what is left of the staged bytes to the front and tops them up
    // from the caller's piece.
    void Stage() {
        if (FPos != 0) {
            std::memmove(FStaging, FStaging + FPos, FLen - FPos);
            FLen -= FPos;
            FPos = 0;
        }
        const uint32_t n = std::min(FAvail, kStaging - FLen);
        if (n == 0) return;
        std::memcpy(FStaging + FLen, FNext, n);
        FNext += n;
        FAvail -= n;
        FLen += n;
        FTaken += n;
    }

    // The two header bytes; the model's memory is checked against the limit
    // before it is allocated.
    TZADecodeResult ReadHeader() {
        if (FLen - FPos < 2) return InputEnded() ? TZADecodeResult::drDataError : TZADecodeResult::drOk;
        const unsigned header = FStaging[FPos] | FStaging[FPos + 1] << 8;
        FPos += 2;
        const unsigned order = (header & 0x0F) + 1;
        const uint32_t megabytes = ((header >> 4) & 0xFF) + 1;
        const unsigned restore = header >> 12;
        if (order < 2 || restore > 1) return Fail();
        const uint32_t size = megabytes << 20;
        if (size > FParams.memoryLimit) {
            FPhase = TPhase::pFailed;
            return TZADecodeResult::drMemoryLimit;
        }
        if (FMemorySize != size) {
            FMemory.reset();
            FMemory = std::make_unique_for_overwrite<uint8_t[]>(kBase + size + kUnitSize + kReadSlack);
            FMemorySize = size;
        }
        FModel.Init(FMemory.get(), size, order, restore == 1);
        FPhase = TPhase::pRangeInit;
        return TZADecodeResult::drOk;
    }
    TZADecodeResult Fail() {
        FPhase = TPhase::pFailed;
        return TZADecodeResult::drDataError;
    }

    // Symbols while the staged input holds enough for one, the output has
    // room and the declared size is not reached.
    TZADecodeResult DecodeRun(uint8_t* out, uint32_t capacity, uint32_t& produced) {
        const bool ended = InputEnded();
        const uint8_t* base = FStaging + FPos;
        const uint8_t* limit = FStaging + FLen;
        FModel.SetInput(base, limit);
        if (FPhase == TPhase::pRangeInit) {
            FModel.InitRange();
            FPhase = TPhase::pSymbols;
        }
        uint64_t room = std::min<uint64_t>(capacity - produced, FLeft);
        while (room != 0 && (ended || limit - FModel.Next() >= static_cast<ptrdiff_t>(kSymbolInput))) {
            const int symbol = FModel.DecodeSymbol();
            if (symbol < 0 || FModel.Overrun()) return Fail();
            out[produced++] = static_cast<uint8_t>(symbol);
            --room;
            --FLeft;
        }
        FPos += static_cast<uint32_t>(FModel.Next() - base);
        if (FLeft == 0) return TZADecodeResult::drStreamEnd;
        return TZADecodeResult::drOk;
    }

    TZAMethodParams FParams;
    uint64_t FLeft = 0;
    const uint8_t* FNext = nullptr;
    uint32_t FAvail = 0;
    int64_t FTaken = 0;
    uint8_t FStaging[kStaging] = {};
    uint32_t FPos = 0, FLen = 0;
    TPhase FPhase = TPhase::pHeader;
    std::unique_ptr<uint8_t[]> FMemory;
    uint32_t FMemorySize = 0;
    TPpmdModel FModel;
};

}  // namespace

std::unique_ptr<TZAMethodDecoder> CreatePpmdDecoder() { return std::make_unique<TPpmdDecoder>(); }

}  // namespace za
