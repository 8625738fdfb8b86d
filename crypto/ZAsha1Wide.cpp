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

// The processor has AVX-512 (foundation and 128/256-bit forms) and the
// system saves its registers across thread switches.
bool CpuHasAvx512() noexcept {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        if ((c & (1u << 27)) == 0) return false;  // OSXSAVE
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        if ((b & (1u << 16)) == 0 || (b & (1u << 31)) == 0) return false;  // AVX512F, AVX512VL
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // SSE, AVX, the mask registers and both halves of the upper registers.
        return (lo & 0xE6u) == 0xE6u;
    }();
    return has;
}

constexpr uint32_t kDigestBlockBits = (64 + 20) * 8;

#define ZA_WIDE_TARGET __attribute__((target("avx512f,avx512vl")))
#define ZA_ROL(x, n) (((x) << (n)) | ((x) >> (32 - (n))))
#define ZA_F1(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define ZA_F2(b, c, d) ((b) ^ (c) ^ (d))
#define ZA_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define ZA_W(i)           \
    ((i) < 16 ? W[(i)&15] \
              : (W[(i)&15] = ZA_ROL(W[((i) + 13) & 15] ^ W[((i) + 8) & 15] ^ W[((i) + 2) & 15] ^ W[(i)&15], 1)))
#define ZA_STEP(F, K, a, b, c, d, e, i)                 \
    (e) += ZA_ROL((a), 5) + F(b, c, d) + (K) + ZA_W(i); \
    (b) = ZA_ROL((b), 30);
#define ZA_R5(F, K, i)                    \
    ZA_STEP(F, K, a, b, c, d, e, i)       \
    ZA_STEP(F, K, e, a, b, c, d, (i) + 1) \
    ZA_STEP(F, K, d, e, a, b, c, (i) + 2) \
    ZA_STEP(F, K, c, d, e, a, b, (i) + 3) \
    ZA_STEP(F, K, b, c, d, e, a, (i) + 4)

// One block in every lane: H is the chaining state, W the 16 message words
// (overwritten by the schedule).
template <class V>
ZA_WIDE_TARGET __attribute__((always_inline)) inline void CompressLanes(V* H, V* W) noexcept {
    V a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    ZA_R5(ZA_F1, 0x5A827999u, 0)
    ZA_R5(ZA_F1, 0x5A827999u, 5)
    ZA_R5(ZA_F1, 0x5A827999u, 10)
    ZA_R5(ZA_F1, 0x5A827999u, 15)
    ZA_R5(ZA_F2, 0x6ED9EBA1u, 20)
    ZA_R5(ZA_F2, 0x6ED9EBA1u, 25)
    ZA_R5(ZA_F2, 0x6ED9EBA1u, 30)
    ZA_R5(ZA_F2, 0x6ED9EBA1u, 35)
    ZA_R5(ZA_F3, 0x8F1BBCDCu, 40)
    ZA_R5(ZA_F3, 0x8F1BBCDCu, 45)
    ZA_R5(ZA_F3, 0x8F1BBCDCu, 50)
    ZA_R5(ZA_F3, 0x8F1BBCDCu, 55)
    ZA_R5(ZA_F2, 0xCA62C1D6u, 60)
    ZA_R5(ZA_F2, 0xCA62C1D6u, 65)
    ZA_R5(ZA_F2, 0xCA62C1D6u, 70)
    ZA_R5(ZA_F2, 0xCA62C1D6u, 75)
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
}

#undef ZA_R5
#undef ZA_STEP
#undef ZA_W
#undef ZA_F3
#undef ZA_F2
#undef ZA_F1
#undef ZA_ROL

// The HMAC step's message: a 20-byte digest, the terminator, zeros and the
// bit length of pad block plus digest.
template <class V>
ZA_WIDE_TARGET __attribute__((always_inline)) inline void DigestBlock(V* W, const V* digest) noexcept {
    for (int i = 0; i < 5; ++i) W[i] = digest[i];
    W[5] = V{} + 0x80000000u;
    for (int i = 6; i < 15; ++i) W[i] = V{};
    W[15] = V{} + kDigestBlockBits;
}

// Lanes chains (at most N) in the lanes of vectors of N words; the lanes
// beyond them run on zeros and are thrown away.
template <class V, size_t N>
ZA_WIDE_TARGET void IterateLanes(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5],
                                 size_t Lanes, uint32_t Count) noexcept {
    V inner[5], outer[5], u[5], t[5], h[5], W[16];
    for (int i = 0; i < 5; ++i) {
        inner[i] = V{} + Inner[i];
        outer[i] = V{} + Outer[i];
        u[i] = V{};
        t[i] = V{};
        for (size_t l = 0; l < Lanes; ++l) {
            u[i][l] = U[l][i];
            t[i][l] = T[l][i];
        }
    }
    for (uint32_t n = 0; n < Count; ++n) {
        for (int i = 0; i < 5; ++i) h[i] = inner[i];
        DigestBlock(W, u);
        CompressLanes(h, W);
        for (int i = 0; i < 5; ++i) u[i] = outer[i];
        DigestBlock(W, h);
        CompressLanes(u, W);
        for (int i = 0; i < 5; ++i) t[i] ^= u[i];
    }
    for (int i = 0; i < 5; ++i)
        for (size_t l = 0; l < Lanes; ++l) {
            U[l][i] = u[i][l];
            T[l][i] = t[i][l];
        }
    ProtectBuffer(u, sizeof u);
    ProtectBuffer(t, sizeof t);
    ProtectBuffer(h, sizeof h);
    ProtectBuffer(W, sizeof W);
}

using TLanes4 = uint32_t __attribute__((vector_size(16)));
using TLanes8 = uint32_t __attribute__((vector_size(32)));
using TLanes16 = uint32_t __attribute__((vector_size(64)));

}  // namespace

size_t SHA1WideLanes() noexcept { return CpuHasAvx512() ? 16 : 0; }

// Groups of 16 while more than 8 chains are left, then one group of 8 or
// of 4: a vector advances its lanes in about the time one lane takes, and
// the narrower vectors wait less on each round.
void SHA1HmacIterateWide(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5], size_t Lanes,
                         uint32_t Count) noexcept {
    size_t l = 0;
    for (; Lanes - l > 8; l += std::min<size_t>(16, Lanes - l))
        IterateLanes<TLanes16, 16>(Inner, Outer, U + l, T + l, std::min<size_t>(16, Lanes - l), Count);
    if (Lanes - l > 4) IterateLanes<TLanes8, 8>(Inner, Outer, U + l, T + l, Lanes - l, Count);
    else if (Lanes > l) IterateLanes<TLanes4, 4>(Inner, Outer, U + l, T + l, Lanes - l, Count);
}

#else

size_t SHA1WideLanes() noexcept { return 0; }

void SHA1HmacIterateWide(const uint32_t*, const uint32_t*, uint32_t (*)[5], uint32_t (*)[5], size_t,
                         uint32_t) noexcept {}

#endif

}  // namespace za
