// bzip2 (method 12), our own decoder. A stream is "BZh" and the block size
// digit, blocks each starting with a 48-bit mark, and an end mark with the
// CRC of the whole stream; several streams may follow one another. A block
// holds its CRC, the start of its transform, which byte values it uses, 2 to
// 6 Huffman tables and the table each group of 50 symbols uses, then the
// symbols: move-to-front indexes with runs of the front byte written in base
// 2 (RUNA, RUNB). Decoding them gives the block's transformed bytes; undoing
// the transform and the runs of four or more equal bytes gives its output.
//
// The streaming decoder keeps a block's compressed bits until the block is
// whole (found by the mark that follows it, or the end of the entry's data),
// decodes it in one go and gives its output out in pieces of any size: the
// memory is the block (four bytes per byte of block) and its compressed bits,
// at most a few megabytes whatever the entry declares.
#include "archive/Bzip2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "archive/MethodDecoder.h"

namespace za {

namespace {

constexpr uint64_t kMarkMask = (uint64_t{1} << 48) - 1;
constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;  // 256 byte values, RUNA and RUNB, less one, and the end of block
constexpr int kMaxCodeLength = 20;
constexpr int kFastBits = 10;              // codes this long or shorter are found by one look-up
constexpr uint32_t kMaxSelectors = 18002;  // groups of 50 symbols in the largest block, and its end
constexpr int kGroupSize = 50;
constexpr int kWalks = 8;                       // walks through the transform at once
constexpr uint32_t kChunk = 1u << 14;           // their bytes are kept in chunks of this size
constexpr uint32_t kWalkStart = 1u << 31;       // marks where a walk starts
constexpr uint32_t kNextMask = (1u << 23) - 1;  // the link of an entry, below the mark

uint64_t LoadBigEndian(const uint8_t* p) {
    uint64_t v = 0;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// Slicing by eight: table k tells a byte's share of the register when k
// bytes follow it.
using TCrcTables = std::array<std::array<uint32_t, 256>, 8>;

const TCrcTables& CrcTables() {
    static const TCrcTables tables = [] {
        TCrcTables t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[0][i] = c;
        }
        for (size_t k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
        return t;
    }();
    return tables;
}

// Marks are looked for two bytes at a time. A 48-bit mark starting at bit s
// (0 to 7) of byte i covers bytes i + 1 to i + 5 whole, so it is seen at
// exactly one even pair: (i + 1, i + 2) or (i + 2, i + 3). For each pair
// value, the table tells the offsets of a block mark (bits 0-7) or an end
// mark (8-15) starting one byte before the pair, and the same for two bytes
// before (bits 16-31); only there is the whole mark compared.
const uint32_t* PairTable() {
    static const std::array<uint32_t, 65536> table = [] {
        std::array<uint32_t, 65536> t{};
        for (int s = 0; s < 8; ++s)
            for (int before = 1; before <= 2; ++before) {
                const int shift = 48 - 8 * (before + 2) + s;  // the pair's place in the mark
                const int bit = (before - 1) * 16 + s;
                t[(kBzip2BlockMark >> shift) & 0xFFFF] |= 1u << bit;
                t[(kBzip2EndMark >> shift) & 0xFFFF] |= 1u << (bit + 8);
            }
        return t;
    }();
    return table.data();
}

// Bits from the most significant of each byte on, 57 to 64 of them at hand
// after a refill. Past the last byte zeros come in, counted, so that a block
// that runs past its bytes is told apart from one that is not valid.
struct TBitReader {
    const uint8_t* begin;
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf = 0;    // the bits at hand, from the top
    unsigned count = 0;  // how many
    size_t padded = 0;   // zero bytes taken in past the end

    TBitReader(const uint8_t* data, size_t size, uint64_t bit) : begin(data), p(data + bit / 8), end(data + size) {
        if (bit / 8 > size) p = end;
        Refill();
        Skip(static_cast<unsigned>(bit % 8));
    }

    void Refill() {
        if (end - p >= 8) {
            // Whole bytes fill up the register; the bits of the next byte
            // that come in too are taken in again, the same, next time.
            buf |= LoadBigEndian(p) >> count;
            p += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            uint64_t b = 0;
            if (p < end) b = *p++;
            else ++padded;
            buf |= b << (56 - count);
            count += 8;
        }
    }

    uint32_t Peek(unsigned n) const { return static_cast<uint32_t>(buf >> (64 - n)); }
    void Skip(unsigned n) {
        buf <<= n;
        count -= n;
    }
    uint32_t Get(unsigned n) {
        if (count < n) Refill();
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    // Bits of the zeros past the end were used.
    bool Overrun() const { return padded * 8 > count; }
    uint64_t Position() const { return static_cast<uint64_t>(p - begin + static_cast<ptrdiff_t>(padded)) * 8 - count; }
};

// One Huffman table: codes of up to kFastBits bits by one look-up (symbol
// << 5 | length; 0 where a longer code or none begins), longer ones by
// their lengths' first codes.
struct THuffman {
    std::array<uint16_t, 1u << kFastBits> fast;
    std::array<uint32_t, kMaxCodeLength + 1> first;  // first code of each length
    std::array<uint16_t, kMaxCodeLength + 1> count;  // codes of each length
    std::array<uint16_t, kMaxCodeLength + 1> base;   // where each length's symbols start in perm
    std::array<uint16_t, kMaxAlphabet> perm;         // symbols by length, then value

    // False when the lengths ask for more codes than there are (a set of
    // codes that does not use all of them is taken: a code never used is
    // never met in valid data, and one met fails the block).
    bool Build(const uint8_t* lengths, int symbols) {
        count.fill(0);
        for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
        uint32_t used = 0;
        for (int len = 1; len <= kMaxCodeLength; ++len) used += uint32_t{count[len]} << (kMaxCodeLength - len);
        if (used > (1u << kMaxCodeLength)) return false;
        uint32_t code = 0;
        uint16_t at = 0;
        for (int len = 1; len <= kMaxCodeLength; ++len) {
            first[len] = code;
            base[len] = at;
            code = (code + count[len]) << 1;
            at = static_cast<uint16_t>(at + count[len]);
        }
        std::array<uint16_t, kMaxCodeLength + 1> next = base;
        for (int s = 0; s < symbols; ++s) perm[next[lengths[s]]++] = static_cast<uint16_t>(s);
        fast.fill(0);
        for (int len = 1; len <= kFastBits; ++len)
            for (uint32_t k = 0; k < count[len]; ++k) {
                const uint32_t c = (first[len] + k) << (kFastBits - len);
                const auto entry = static_cast<uint16_t>(perm[base[len] + k] << 5 | len);
                std::fill_n(fast.begin() + c, 1u << (kFastBits - len), entry);
            }
        return true;
    }

    // A code longer than kFastBits; false when none begins here.
    bool Slow(uint32_t top, unsigned& symbol, unsigned& length) const {
        for (unsigned len = kFastBits + 1; len <= kMaxCodeLength; ++len) {
            const uint32_t c = (top >> (kMaxCodeLength - len)) - first[len];
            if (c < count[len]) {
                symbol = perm[base[len] + c];
                length = len;
                return true;
            }
        }
        return false;
    }
};

// Move-to-front over the byte values: the entry at index goes to the front.
// Large indexes (bytes that do not repeat soon) move with the library's
// vector copy; small ones without a call: eight entries as one copy, the
// first eight as one word.
inline uint8_t MoveToFront(uint8_t* list, unsigned index) {
    const uint8_t v = list[index];
    if (index >= 16) {
        std::memmove(list + 1, list, index);
        list[0] = v;
        return v;
    }
    if (index >= 8) {
        uint64_t w = 0;
        std::memcpy(&w, list + index - 8, 8);
        std::memcpy(list + index - 7, &w, 8);
        index -= 8;
    }
    uint64_t w = 0;
    std::memcpy(&w, list, 8);
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t mask = ~uint64_t{0} >> (56 - 8 * index);
        w = (w & ~mask) | ((w << 8) & mask) | v;
    } else {
        const uint64_t mask = ~uint64_t{0} << (56 - 8 * index);
        w = (w & ~mask) | ((w >> 8) & mask) | (uint64_t{v} << 56);
    }
    std::memcpy(list, &w, 8);
    return v;
}

}  // namespace

uint32_t Bzip2Crc(uint32_t crc, const uint8_t* data, size_t count) {
    const TCrcTables& t = CrcTables();
    for (; count >= 8; count -= 8, data += 8) {
        const uint32_t a = crc ^ (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 | uint32_t{data[2]} << 8 | data[3]);
        crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][data[4]] ^
              t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; count > 0; --count, ++data) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *data];
    return crc;
}

uint64_t Bzip2Bits(const uint8_t* data, size_t size, uint64_t bit, unsigned count) {
    TBitReader in(data, size, bit);
    const uint64_t high = count > 32 ? uint64_t{in.Get(count - 32)} << 32 : 0;
    return high | in.Get(std::min(count, 32u));
}

uint64_t FindBzip2Mark(const uint8_t* data, size_t size, uint64_t from, uint64_t& mark, uint64_t& resume) {
    const uint32_t* pairs = PairTable();
    const size_t first = from / 8;
    resume = from;
    if (first >= size) return UINT64_MAX;
    // The whole mark starting in byte k, at the offsets hits allows.
    const auto at = [&](size_t k, unsigned hits) {
        const uint64_t w = LoadBigEndian(data + k);
        for (unsigned s = 0; s < 8; ++s) {
            const uint64_t m = w >> (16 - s) & kMarkMask;
            const uint64_t pos = uint64_t{k} * 8 + s;
            if (pos >= from && (((hits >> s & 1) != 0 && m == kBzip2BlockMark) ||
                                ((hits >> (8 + s) & 1) != 0 && m == kBzip2EndMark))) {
                mark = m;
                return pos;
            }
        }
        return uint64_t{UINT64_MAX};
    };
    size_t j = (first + 2) & ~size_t{1};
    for (; j + 7 <= size; j += 2) {
        const uint32_t h = pairs[data[j] << 8 | data[j + 1]];
        if (h == 0) continue;
        if ((h >> 16) != 0 && j - 1 > first) {  // byte j - 2 is not before the first
            const uint64_t found = at(j - 2, h >> 16);
            if (found != UINT64_MAX) return found;
        }
        if ((h & 0xFFFF) != 0) {
            const uint64_t found = at(j - 1, h & 0xFFFF);
            if (found != UINT64_MAX) return found;
        }
    }
    resume = std::max<uint64_t>(from, uint64_t{j - 2} * 8);
    return UINT64_MAX;
}

struct TZABzip2Block::TState {
    std::unique_ptr<uint32_t[]> tt;  // the block: its byte in the low 8 bits, where the next one is above
    uint32_t capacity = 0;
    std::unique_ptr<uint8_t[]> seq;  // the block's bytes in order, in chunks
    uint32_t seqCapacity = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pieces;  // where in seq, how many, in order
    // The output.
    bool decoded = false;
    size_t piece = 0;      // the piece being given out
    uint32_t pieceAt = 0;  // bytes of it given out
    uint32_t last = 256;
    uint32_t same = 0;    // the last byte, so many times in a row
    uint32_t repeat = 0;  // copies of last still to give out
    uint32_t storedCrc = 0;
    uint32_t crc = 0;
    // The decoding.
    std::array<uint8_t, 256> mtf{};
    int used = 0;  // byte values the block uses
    int groups = 0;
    uint32_t selectorCount = 0;
    std::array<uint8_t, kMaxSelectors> selectors{};
    std::array<THuffman, kMaxGroups> tables{};
    std::array<uint32_t, 256> counts{};

    TZABzip2Status Header(TBitReader& in);
    bool SymbolMap(TBitReader& in);
    bool Selectors(TBitReader& in);
    bool Tables(TBitReader& in);
    TZABzip2Status Symbols(TBitReader& in, uint32_t& length);
    bool Transform(uint32_t length, uint32_t origin);
    bool Walk(uint32_t length, uint32_t first);
    void Order(const uint32_t* start, const uint32_t* stop, int walks, const std::vector<uint8_t>& owner,
               const std::vector<uint32_t>& used, uint32_t chunks);
};

// The block's mark, CRC, randomised bit (blocks of writers from before
// 1999 that no writer makes since; refused) and the start of its
// transform, then its tables.
TZABzip2Status TZABzip2Block::TState::Header(TBitReader& in) {
    const uint64_t high = in.Get(24);
    if ((high << 24 | in.Get(24)) != kBzip2BlockMark) return TZABzip2Status::bsError;
    storedCrc = in.Get(32);
    if (in.Get(1) != 0) return TZABzip2Status::bsError;
    return TZABzip2Status::bsOk;
}

// Sixteen bits tell which ranges of 16 byte values are used, then 16 bits
// for each such range; the move-to-front list starts as the used values.
bool TZABzip2Block::TState::SymbolMap(TBitReader& in) {
    const uint32_t ranges = in.Get(16);
    used = 0;
    for (int r = 0; r < 16; ++r) {
        if ((ranges >> (15 - r) & 1) == 0) continue;
        const uint32_t bits = in.Get(16);
        for (int k = 0; k < 16; ++k)
            if ((bits >> (15 - k) & 1) != 0) mtf[used++] = static_cast<uint8_t>(r * 16 + k);
    }
    return used > 0;
}

// The table of each group of 50 symbols, as move-to-front indexes in
// unary. More selectors than the largest block needs are read and not kept;
// a block that reaches past the kept ones fails.
bool TZABzip2Block::TState::Selectors(TBitReader& in) {
    groups = static_cast<int>(in.Get(3));
    const uint32_t n = in.Get(15);
    if (groups < 2 || groups > kMaxGroups || n == 0) return false;
    std::array<uint8_t, kMaxGroups> order = {0, 1, 2, 3, 4, 5};
    for (uint32_t i = 0; i < n; ++i) {
        unsigned j = 0;
        while (in.Get(1) != 0)
            if (++j >= static_cast<unsigned>(groups)) return false;
        const uint8_t g = order[j];
        std::memmove(order.data() + 1, order.data(), j);
        order[0] = g;
        if (i < kMaxSelectors) selectors[i] = g;
    }
    selectorCount = std::min(n, kMaxSelectors);
    return true;
}

// Each table's code lengths: a 5-bit start, then for every symbol steps of
// +1 or -1 until a 0 bit; every length is 1 to 20.
bool TZABzip2Block::TState::Tables(TBitReader& in) {
    const int symbols = used + 2;
    std::array<uint8_t, kMaxAlphabet> lengths{};
    for (int g = 0; g < groups; ++g) {
        auto len = static_cast<int>(in.Get(5));
        for (int s = 0; s < symbols; ++s) {
            for (;;) {
                if (len < 1 || len > kMaxCodeLength) return false;
                if (in.Get(1) == 0) break;
                len += in.Get(1) != 0 ? -1 : 1;
            }
            lengths[s] = static_cast<uint8_t>(len);
        }
        if (!tables[g].Build(lengths.data(), symbols)) return false;
    }
    return true;
}

namespace {

enum class TTake : uint8_t { tMore, tEnd, tError };

// The block as its symbols build it: runs of the front byte (RUNA adds 1,
// RUNB 2 at the next power of two) and move-to-front indexes; the
// transformed bytes in out (low 8 bits) and how often each value occurs.
struct TBuilder {
    uint32_t* out;
    uint32_t max;
    uint8_t* mtf;
    uint32_t* counts;
    unsigned eob;
    uint32_t n = 0;
    uint32_t run = 0;
    unsigned runBit = 0;

    TTake Take(unsigned symbol) {
        if (symbol < 2) {
            if (runBit > 20) return TTake::tError;
            run += (symbol + 1) << runBit;
            ++runBit;
            return TTake::tMore;
        }
        if (run > 0) {
            if (run > max - n) return TTake::tError;
            const uint8_t b = mtf[0];
            counts[b] += run;
            std::fill_n(out + n, run, b);
            n += run;
            run = 0;
            runBit = 0;
        }
        if (symbol == eob) return TTake::tEnd;
        if (n >= max) return TTake::tError;
        const uint8_t b = MoveToFront(mtf, symbol - 1);
        ++counts[b];
        out[n++] = b;
        return TTake::tMore;
    }
};

// The next symbol by the table; false when no code of the table begins here.
inline bool NextSymbol(TBitReader& in, const THuffman& table, unsigned& symbol) {
    if (in.count < kMaxCodeLength) in.Refill();
    const uint32_t e = table.fast[in.Peek(kFastBits)];
    symbol = e >> 5;
    unsigned len = e & 31;
    if (e == 0 && !table.Slow(in.Peek(kMaxCodeLength), symbol, len)) return false;
    in.Skip(len);
    return true;
}

}  // namespace

// The symbols up to the end of block, each group of 50 with its table.
TZABzip2Status TZABzip2Block::TState::Symbols(TBitReader& in, uint32_t& length) {
    counts.fill(0);
    TBuilder block{tt.get(), capacity, mtf.data(), counts.data(), static_cast<unsigned>(used + 1)};
    for (uint32_t group = 0;; ++group) {
        if (in.Overrun()) return TZABzip2Status::bsNeedMore;
        if (group >= selectorCount) return TZABzip2Status::bsError;
        const THuffman& table = tables[selectors[group]];
        for (int i = 0; i < kGroupSize; ++i) {
            unsigned symbol = 0;
            if (!NextSymbol(in, table, symbol)) return TZABzip2Status::bsError;
            const TTake take = block.Take(symbol);
            if (take == TTake::tMore) continue;
            if (take == TTake::tError) return TZABzip2Status::bsError;
            length = block.n;
            return in.Overrun() ? TZABzip2Status::bsNeedMore : TZABzip2Status::bsOk;
        }
    }
}

// The inverse transform in one pass: the entry of each byte's place in
// sorted order gets, above its own byte, where that byte came from; the
// walk then follows these links from the origin.
bool TZABzip2Block::TState::Transform(uint32_t length, uint32_t origin) {
    std::array<uint32_t, 256> start{};
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        start[b] = sum;
        sum += counts[b];
    }
    uint32_t* t = tt.get();
    for (uint32_t i = 0; i < length; ++i) t[start[t[i] & 0xFF]++] |= i << 8;
    last = 256;
    same = 0;
    repeat = 0;
    piece = 0;
    pieceAt = 0;
    crc = 0xFFFFFFFFu;
    decoded = Walk(length, t[origin] >> 8);
    return decoded;
}

// Following the links is one load after another from all over the block.
// Walks from several places at once keep several loads in flight: each
// stops where another one started, and the pieces are put in order after.
// The links of a valid block form one cycle through every entry; links
// that do not (a block that only looked valid) fail it.
bool TZABzip2Block::TState::Walk(uint32_t length, uint32_t first) {
    uint32_t* t = tt.get();
    const uint32_t chunks = (length + kChunk - 1) / kChunk + kWalks;
    if (seqCapacity < chunks * kChunk) {
        seq.reset();
        seq = std::make_unique_for_overwrite<uint8_t[]>(size_t{chunks} * kChunk);
        seqCapacity = chunks * kChunk;
    }
    std::array<uint32_t, kWalks> start{}, stop{}, cur{}, chunk{};
    std::array<uint8_t*, kWalks> out{}, end{};
    std::array<bool, kWalks> done{};
    std::vector<uint32_t> used(chunks, 0);
    std::vector<uint8_t> owner(chunks, 0);
    int walks = 0;
    uint32_t next = 0;
    for (int w = 0; w < kWalks; ++w) {
        const auto s = w == 0 ? first : static_cast<uint32_t>(uint64_t{length} * static_cast<unsigned>(w) / kWalks);
        if ((t[s] & kWalkStart) != 0) continue;
        t[s] |= kWalkStart;
        start[walks] = s;
        cur[walks] = t[s];
        chunk[walks] = next;
        owner[next] = static_cast<uint8_t>(walks);
        out[walks] = seq.get() + size_t{next} * kChunk;
        end[walks] = out[walks] + kChunk;
        ++next;
        ++walks;
    }
    for (int running = walks; running > 0;) {
        for (int w = 0; w < walks; ++w) {
            if (done[w]) continue;
            const uint32_t e = cur[w];
            *out[w]++ = static_cast<uint8_t>(e);
            const uint32_t to = (e >> 8) & kNextMask;
            cur[w] = t[to];
            done[w] = (cur[w] & kWalkStart) != 0;
            if (!done[w] && out[w] != end[w]) continue;
            used[chunk[w]] = static_cast<uint32_t>(out[w] - (seq.get() + size_t{chunk[w]} * kChunk));
            if (done[w]) {
                stop[w] = to;
                --running;
                continue;
            }
            // Every walk leaves at most one chunk part empty.
            if (next == chunks) return false;
            chunk[w] = next;
            owner[next] = static_cast<uint8_t>(w);
            out[w] = seq.get() + size_t{next} * kChunk;
            end[w] = out[w] + kChunk;
            ++next;
        }
    }
    Order(start.data(), stop.data(), walks, owner, used, next);
    uint64_t total = 0;
    for (const auto& p : pieces) total += p.second;
    return total == length;
}

// The walks' chunks in the block's order: the walk from the origin first,
// then the one that starts where it stopped, and so on back to the origin.
void TZABzip2Block::TState::Order(const uint32_t* start, const uint32_t* stop, int walks,
                                  const std::vector<uint8_t>& owner, const std::vector<uint32_t>& used,
                                  uint32_t chunks) {
    pieces.clear();
    int w = 0;
    for (int k = 0; k < walks; ++k) {
        for (uint32_t c = 0; c < chunks; ++c)
            if (owner[c] == w && used[c] > 0) pieces.emplace_back(c * kChunk, used[c]);
        if (stop[w] == start[0]) return;
        const int from = w;
        for (int v = 0; v < walks; ++v)
            if (start[v] == stop[from]) w = v;
        if (w == from) return;
    }
}

TZABzip2Block::TZABzip2Block() = default;
TZABzip2Block::~TZABzip2Block() = default;

TZABzip2Status TZABzip2Block::Decode(const uint8_t* data, size_t size, uint64_t& bit, int level) {
    // The tables come with the first block: a block waiting its turn costs
    // little.
    if (!FS) FS = std::make_unique<TState>();
    TState& s = *FS;
    s.decoded = false;
    const auto capacity = static_cast<uint32_t>(std::clamp(level, 1, 9) * 100000);
    if (s.capacity < capacity) {
        s.tt.reset();
        s.tt = std::make_unique_for_overwrite<uint32_t[]>(capacity);
        s.capacity = capacity;
    }
    TBitReader in(data, size, bit);
    TZABzip2Status r = s.Header(in);
    const uint32_t origin = in.Get(24);
    if (r == TZABzip2Status::bsOk && !(s.SymbolMap(in) && s.Selectors(in) && s.Tables(in))) r = TZABzip2Status::bsError;
    uint32_t length = 0;
    if (r == TZABzip2Status::bsOk) r = s.Symbols(in, length);
    if (r == TZABzip2Status::bsOk && origin >= length) r = TZABzip2Status::bsError;
    // Whatever went wrong with bits past the end may be a block not yet whole.
    if (r == TZABzip2Status::bsError && in.padded > 0) r = TZABzip2Status::bsNeedMore;
    if (r != TZABzip2Status::bsOk) return r;
    if (!s.Transform(length, origin)) return TZABzip2Status::bsError;
    bit = in.Position();
    return r;
}

uint32_t TZABzip2Block::Emit(uint8_t* out, uint32_t capacity) {
    if (!FS || !FS->decoded) return 0;
    TState& s = *FS;
    uint8_t* o = out;
    uint8_t* const end = out + capacity;
    uint32_t last = s.last, same = s.same, repeat = s.repeat;
    // Runs of four equal bytes are followed by a count of more.
    const auto step = [&](uint32_t b, auto put) {
        if (same == 4) {
            put(b);
            same = 0;
            return;
        }
        same = b == last ? same + 1 : 1;
        last = b;
        *o++ = static_cast<uint8_t>(b);
    };
    while (o < end) {
        if (repeat > 0) {
            const auto k = static_cast<uint32_t>(std::min<ptrdiff_t>(repeat, end - o));
            std::memset(o, static_cast<int>(last), k);
            o += k;
            repeat -= k;
            continue;
        }
        if (s.piece == s.pieces.size()) break;
        const auto [at, size] = s.pieces[s.piece];
        const uint8_t* in = s.seq.get() + at + s.pieceAt;
        const uint8_t* const inEnd = s.seq.get() + at + size;
        // While a whole run fits, the copies go out at once.
        while (in < inEnd && end - o > 255)
            step(*in++, [&](uint32_t count) {
                std::memset(o, static_cast<int>(last), count);
                o += count;
            });
        if (in < inEnd && o < end) step(*in++, [&](uint32_t count) { repeat = count; });
        s.pieceAt = static_cast<uint32_t>(in - (s.seq.get() + at));
        if (in == inEnd) {
            ++s.piece;
            s.pieceAt = 0;
        }
    }
    s.last = last;
    s.same = same;
    s.repeat = repeat;
    const auto n = static_cast<uint32_t>(o - out);
    s.crc = Bzip2Crc(s.crc, out, n);
    return n;
}

bool TZABzip2Block::Done() const { return FS && FS->decoded && FS->piece == FS->pieces.size() && FS->repeat == 0; }

bool TZABzip2Block::CrcMatches() const { return FS && ~FS->crc == FS->storedCrc; }

uint32_t TZABzip2Block::StoredCrc() const { return FS ? FS->storedCrc : 0; }

void TZABzip2Block::Free() {
    if (!FS) return;
    FS->tt.reset();
    FS->capacity = 0;
    FS->seq.reset();
    FS->seqCapacity = 0;
    FS->decoded = false;
}

namespace {

// The streaming decoder: one or more streams one after the other (parallel
// writers join streams); bytes after the last stream are not read (the entry
// is judged by its size and CRC-32, as deflated data with bytes after its
// end is). Each stream's header names its block size, whose memory is
// checked against the limit before it is allocated. Where the caller asked
// for threads, blocks are decoded two at once instead
// (CreateBzip2BlockDecoder).
class TBzip2Decoder final : public TZAMethodDecoder {
public:
    bool Start(const TZAMethodParams& params) override {
        FBlocks.reset();
        if (params.threads) {
            FBlocks = CreateBzip2BlockDecoder(*params.threads);
            return FBlocks->Start(params);
        }
        FLimit = params.memoryLimit;
        FTotal = std::max<int64_t>(params.compressedSize, 0);
        FReceived = 0;
        FRaw.clear();
        FBit = 0;
        FState = TState::Header;
        FStreams = 0;
        FIn = nullptr;
        FInCount = 0;
        return true;
    }

    void SetInput(const uint8_t* data, uint32_t count) override {
        if (FBlocks) return FBlocks->SetInput(data, count);
        FIn = data;
        FInCount = count;
    }

    uint32_t AvailIn() const override { return FBlocks ? FBlocks->AvailIn() : FInCount; }

    TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) override {
        if (FBlocks) return FBlocks->Decode(out, capacity, produced);
        produced = 0;
        if (FInCount > 0) Append();
        while (produced < capacity) {
            if (FState == TState::Done) return TZADecodeResult::drStreamEnd;
            if (FState == TState::Output) {
                produced += FBlock.Emit(out + produced, capacity - produced);
                if (!FBlock.Done()) continue;
                if (!FBlock.CrcMatches()) return Fail(TZADecodeResult::drDataError);
                FCombined = (FCombined << 1 | FCombined >> 31) ^ FBlock.StoredCrc();
                FState = TState::Mark;
                continue;
            }
            const TStep step = Step();
            if (step == TStep::Wait) break;
            if (step == TStep::Fail) return FResult;
        }
        return FState == TState::Done ? TZADecodeResult::drStreamEnd : TZADecodeResult::drOk;
    }

    const char* Name() const override { return "BZip2"; }

    // The block memory and the helper thread go with the entry.
    void Release() override {
        FBlocks.reset();
        FBlock.Free();
        FRaw = {};
    }

    bool HasHelper() const override { return FBlocks && FBlocks->HasHelper(); }

private:
    enum class TState : uint8_t { Header, Mark, Block, Output, Done, Failed };
    enum class TStep : uint8_t { Next, Wait, Fail };

    bool InputDone() const { return FReceived >= FTotal; }
    uint64_t RawBits() const { return uint64_t{FRaw.size()} * 8; }

    // The input piece joins the bytes kept; those before the next one to
    // read are let go first.
    void Append() {
        if (FState == TState::Done || FState == TState::Failed) {
            FInCount = 0;
            return;
        }
        const size_t drop = std::min<size_t>(FBit / 8, FRaw.size());
        if (drop > 0) {
            FRaw.erase(FRaw.begin(), FRaw.begin() + static_cast<ptrdiff_t>(drop));
            FBit -= uint64_t{drop} * 8;
            FScanFrom -= std::min<uint64_t>(FScanFrom, uint64_t{drop} * 8);
        }
        FRaw.insert(FRaw.end(), FIn, FIn + FInCount);
        FReceived += FInCount;
        FInCount = 0;
    }

    TZADecodeResult Fail(TZADecodeResult r) {
        FState = TState::Failed;
        FResult = r;
        return r;
    }

    TStep Step() {
        switch (FState) {
            case TState::Header: return Header();
            case TState::Mark: return Mark();
            case TState::Block: return Block();
            case TState::Failed: return TStep::Fail;
            default: return TStep::Wait;
        }
    }

    TStep Stop(TZADecodeResult r) {
        Fail(r);
        return TStep::Fail;
    }

    // "BZh" and the block size digit; after the first stream, bytes that
    // start none end the data.
    TStep Header() {
        if (RawBits() < FBit + 32) {
            if (!InputDone()) return TStep::Wait;
            if (FStreams == 0) return Stop(TZADecodeResult::drDataError);
            FState = TState::Done;
            return TStep::Next;
        }
        const uint8_t* p = FRaw.data() + FBit / 8;
        if (std::memcmp(p, "BZh", 3) != 0) {
            if (FStreams == 0) return Stop(TZADecodeResult::drDataError);
            FState = TState::Done;
            return TStep::Next;
        }
        if (p[3] < '1' || p[3] > '9') return Stop(TZADecodeResult::drDataError);
        FLevel = p[3] - '0';
        if (Bzip2BlockMemory(FLevel) > FLimit) return Stop(TZADecodeResult::drMemoryLimit);
        FBit += 32;
        FCombined = 0;
        FState = TState::Mark;
        return TStep::Next;
    }

    // A block's mark, or the stream's end mark and its CRC, after which the
    // next stream starts at the next byte.
    TStep Mark() {
        if (RawBits() < FBit + 80) return InputDone() ? Stop(TZADecodeResult::drDataError) : TStep::Wait;
        const uint64_t mark = Bzip2Bits(FRaw.data(), FRaw.size(), FBit, 48);
        if (mark == kBzip2BlockMark) {
            FState = TState::Block;
            FScanFrom = FBit + 48;
            FTried = 0;
            return TStep::Next;
        }
        if (mark != kBzip2EndMark) return Stop(TZADecodeResult::drDataError);
        if (Bzip2Bits(FRaw.data(), FRaw.size(), FBit + 48, 32) != FCombined) return Stop(TZADecodeResult::drDataError);
        FBit = (FBit + 80 + 7) / 8 * 8;
        ++FStreams;
        FState = TState::Header;
        return TStep::Next;
    }

    // The block is decoded once it is whole: the next mark is in (or the
    // data has all come, or the bits reach the most a block can have). A
    // mark met by chance inside the block's bits leaves it short; it is
    // tried again once twice the bits are in, so the tries cost no more
    // than twice the block.
    TStep Block() {
        const uint64_t have = RawBits() - FBit;
        bool ready = InputDone() || have > kBzip2MaxBlockBits;
        if (!ready && have >= 2 * FTried) {
            uint64_t mark = 0;
            uint64_t resume = 0;
            const uint64_t at = FindBzip2Mark(FRaw.data(), FRaw.size(), FScanFrom, mark, resume);
            ready = at != UINT64_MAX;
            FScanFrom = ready ? at + 1 : resume;
        }
        if (!ready) return TStep::Wait;
        uint64_t bit = FBit;
        const TZABzip2Status r = FBlock.Decode(FRaw.data(), FRaw.size(), bit, FLevel);
        if (r == TZABzip2Status::bsError) return Stop(TZADecodeResult::drDataError);
        if (r == TZABzip2Status::bsNeedMore) {
            if (InputDone() || have > kBzip2MaxBlockBits) return Stop(TZADecodeResult::drDataError);
            FTried = have;
            return TStep::Wait;
        }
        FBit = bit;
        FState = TState::Output;
        return TStep::Next;
    }

    std::unique_ptr<TZAMethodDecoder> FBlocks;  // blocks two at once, for this entry
    TZABzip2Block FBlock;
    std::vector<uint8_t> FRaw;  // input kept, from the byte of FBit on
    uint64_t FBit = 0;          // the next bit to read in FRaw
    uint64_t FScanFrom = 0;     // where the search for the block's next mark goes on
    uint64_t FTried = 0;        // bits at hand when the block was last tried
    TState FState = TState::Header;
    TZADecodeResult FResult = TZADecodeResult::drDataError;
    int FLevel = 9;
    int FStreams = 0;  // streams ended so far
    uint32_t FCombined = 0;
    uint64_t FLimit = 0;
    int64_t FTotal = 0;
    int64_t FReceived = 0;
    const uint8_t* FIn = nullptr;
    uint32_t FInCount = 0;
};

}  // namespace

std::unique_ptr<TZAMethodDecoder> CreateBzip2Decoder() { return std::make_unique<TBzip2Decoder>(); }

}  // namespace za
