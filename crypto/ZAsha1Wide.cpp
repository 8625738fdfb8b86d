// PBKDF2-HMAC-SHA1 chains many at a time in the lanes of the widest vector
// registers the processor has. A chain's rounds wait on each other, and the
// SHA instructions run one chain's block at a time; vectors of 16 lanes
// advance 16 chains with each instruction. With AVX-512 the rotations and
// the round functions are one instruction each.
#include "crypto/ZAsha1Wide.h"

#include <algorithm>
#include <cstring>

#include "crypto/ZADecUtil.h"

#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
// Not in the Windows build: its compiler keeps vectors that spill to the
// stack at 32- and 64-byte alignment the Windows stack does not give.
#define ZA_WIDE_SHA1 1
#include <cpuid.h>
#endif

namespace za {

#ifdef ZA_WIDE_SHA1
namespace {

// The processor's extended features (CPUID leaf 7, EBX) when the system
// saves the registers of every state in mask (XCR0), else 0.
unsigned FeaturesSaved(unsigned mask) noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0) return 0;  // OSXSAVE
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return 0;
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & mask) == mask ? b : 0;
}

// AVX-512 (foundation and 128/256-bit forms), with SSE, AVX, the mask
// registers and both halves of the upper registers saved.
bool CpuHasAvx512() noexcept {
    static const bool has = [] {
        const unsigned b = FeaturesSaved(0xE6u);
        return (b & (1u << 16)) != 0 && (b & (1u << 31)) != 0;
    }();
    return has;
}

// AVX2, with the 256-bit registers saved.
bool CpuHasAvx2() noexcept {
    static const bool has = (FeaturesSaved(0x6u) & (1u << 5)) != 0;
    return has;
}

constexpr uint32_t kDigestBlockBits = (64 + 20) * 8;

namespace avx512 {
#define ZA_WIDE_TARGET __attribute__((target("avx512f,avx512vl")))
#include "crypto/ZAsha1Lanes.inc"
#undef ZA_WIDE_TARGET
}  // namespace avx512

namespace avx2 {
#define ZA_WIDE_TARGET __attribute__((target("avx2")))
#include "crypto/ZAsha1Lanes.inc"
#undef ZA_WIDE_TARGET
}  // namespace avx2

using TLanes4 = uint32_t __attribute__((vector_size(16)));
using TLanes8 = uint32_t __attribute__((vector_size(32)));
using TLanes16 = uint32_t __attribute__((vector_size(64)));

}  // namespace

size_t SHA1WideLanes() noexcept { return CpuHasAvx512() ? 16 : CpuHasAvx2() ? 8 : 0; }

// With AVX-512: groups of 16 while more than 8 chains are left, then one
// group of 8 or of 4: a vector advances its lanes in about the time one
// lane takes, and the narrower vectors wait less on each round. With AVX2
// (rotations of three instructions, no three-way logic) groups of 8.
void SHA1HmacIterateWide(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5], size_t Lanes,
                         uint32_t Count) noexcept {
    if (!CpuHasAvx512()) return SHA1HmacIterateAvx2(Inner, Outer, U, T, Lanes, Count);
    size_t l = 0;
    for (; Lanes - l > 8; l += std::min<size_t>(16, Lanes - l))
        avx512::IterateLanes<TLanes16, 16>(Inner, Outer, U + l, T + l, std::min<size_t>(16, Lanes - l), Count);
    if (Lanes - l > 4) avx512::IterateLanes<TLanes8, 8>(Inner, Outer, U + l, T + l, Lanes - l, Count);
    else if (Lanes > l) avx512::IterateLanes<TLanes4, 4>(Inner, Outer, U + l, T + l, Lanes - l, Count);
}

void SHA1HmacIterateAvx2(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5], size_t Lanes,
                         uint32_t Count) noexcept {
    for (size_t l = 0; l < Lanes; l += 8)
        avx2::IterateLanes<TLanes8, 8>(Inner, Outer, U + l, T + l, std::min<size_t>(8, Lanes - l), Count);
}

bool SHA1HasAvx2() noexcept { return CpuHasAvx2(); }

#else

size_t SHA1WideLanes() noexcept { return 0; }

void SHA1HmacIterateWide(const uint32_t*, const uint32_t*, uint32_t (*)[5], uint32_t (*)[5], size_t,
                         uint32_t) noexcept {}
void SHA1HmacIterateAvx2(const uint32_t*, const uint32_t*, uint32_t (*)[5], uint32_t (*)[5], size_t,
                         uint32_t) noexcept {}
bool SHA1HasAvx2() noexcept { return false; }

#endif

}  // namespace za
