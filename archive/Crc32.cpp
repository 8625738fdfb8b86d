/*
 * Computes the ZIP CRC-32 register in three ways that give the same values: a 256-entry table
 * built at compile time, zlib's crc32(), and, on x86-64, a carry-less multiplication fold chosen
 * at run time when the processor supports it. UpdateCRC32 sends the largest multiple-of-16 prefix
 * of inputs of 64 bytes or more to the fold and the rest to zlib. It converts between the register
 * and zlib's inverted form at the boundary.
 */
#include "archive/Crc32.h"

#include <zlib.h>

#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZA_CRC32_CLMUL 1
#endif

namespace za {

#ifdef ZA_CRC32_CLMUL
namespace {

// CRC-32 by folding with carry-less multiplication (Intel's "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ"), constants for the
// reflected polynomial 0xEDB88320. Takes and returns the register; len must
// be at least 64 and a multiple of 16. Several times faster than a table.
#define ZA_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

ZA_CLMUL_TARGET inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// acc * k (both halves) xor next: one 128-bit fold step.
ZA_CLMUL_TARGET inline __m128i Fold(__m128i acc, __m128i k, __m128i next) {
    // The low halves of acc and k are multiplied here and the high halves on the next line. Xoring
    // both products with the next block carries acc's value forward 128 bits.
    const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x11), next), lo);
}

ZA_CLMUL_TARGET uint32_t Crc32Fold(const uint8_t* buf, size_t len, uint32_t crc) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
    __m128i x1 = Load(buf), x2 = Load(buf + 16), x3 = Load(buf + 32), x4 = Load(buf + 48);
    // Xoring the incoming register into the first four bytes has the same effect as preloading it
    // before the data.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;
    // Each lane advances 64 bytes per round, so one lane's multiplications never wait on
    // another's.
    while (len >= 64) {  // four lanes of 16 bytes
        x1 = Fold(x1, x0, Load(buf));
        x2 = Fold(x2, x0, Load(buf + 16));
        x3 = Fold(x3, x0, Load(buf + 32));
        x4 = Fold(x4, x0, Load(buf + 48));
        buf += 64;
        len -= 64;
    }
    // Fold the four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold(x1, x0, x2);
    x1 = Fold(x1, x0, x3);
    x1 = Fold(x1, x0, x4);
    // Since len is a multiple of 16, this loop ends with len at 0 and no byte left unread.
    while (len >= 16) {
        x1 = Fold(x1, x0, Load(buf));
        buf += 16;
        len -= 16;
    }
    // 128 -> 64 bits.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // Keeps the low 32 bits of each 64-bit half for the reduction steps below.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, x3), x0, 0x00), x2);
    // Barrett reduction to 32 bits.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, x3), x0, 0x10), x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HaveClmul() {
    // The static runs the CPU check once, on the first call.
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}

}  // namespace
#endif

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
    // A null pointer or a zero or negative count leaves the register unchanged.
    if (!data || count <= 0) return crc;
    const auto* p = static_cast<const uint8_t*>(data);
    for (int64_t i = 0; i < count; ++i) crc = CRC32_TABLE[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

void UpdateCRC32(const void* data, int64_t count, uint32_t& crc) {
    if (!data || count <= 0) return;
    const auto* p = static_cast<const Bytef*>(data);
#ifdef ZA_CRC32_CLMUL
    if (count >= 64 && HaveClmul()) {
        // Rounds down to a multiple of 16, so a count of 100 gives 96 folded bytes and leaves 4
        // for zlib. Because count is at least 64, folded is too, which Crc32Fold requires.
        const size_t folded = static_cast<size_t>(count) & ~static_cast<size_t>(15);
        crc = Crc32Fold(p, folded, crc);
        p += folded;
        count -= static_cast<int64_t>(folded);
        if (count == 0) return;
    }
#endif
    // zlib works on the inverted register: crc32(r) = ~register.
    uLong z = ~crc & 0xFFFFFFFFu;
    while (count > 0) {
        // zlib's crc32() takes a uInt length, so a 64-bit count is fed in chunks no larger than
        // half that type's maximum.
        const uInt n = static_cast<uInt>(std::min<int64_t>(count, std::numeric_limits<uInt>::max() / 2));
        z = ::crc32(z, p, n);
        p += n;
        count -= n;
    }
    // Inverting back gives the register form that CRC32 and the callers keep.
    crc = ~static_cast<uint32_t>(z);
}

uint32_t UpdCRC(uint8_t octet, uint32_t crc) { return CRC32_TABLE[(crc ^ octet) & 0xFF] ^ (crc >> 8); }

uint16_t GetZlibStreamHeader(int level) {
    switch (level) {
        case 0:
        case 7:
        case 8:
        case 9: return 0xDA78;
        case 1:
        case 2: return 0x0178;
        case 3:
        case 4: return 0x5E78;
        case 5:
        case 6: return 0x9C78;
        default: return 0;
    }
}

}  // namespace za
