// SHA-1 rounds with the x86 SHA instructions, on a state and a message held
// in registers: shared by the SHA-1 routines and by the AES counter mode that
// hashes its input in the same pass. Internal to za_crypto.
#pragma once

#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define ZA_CRYPTO_X86 1
#endif

#ifdef ZA_CRYPTO_X86
namespace za::sha1ni {

#define ZA_SHANI_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// One block with the SHA instructions, the message already in registers
// (m0 holds words 0 to 3 with word 0 in the top lane, and so on). abcd holds
// a in its top lane, e0 holds e in its top lane and zeros below. Each step
// does four rounds; the message schedule for step j+3, j+2 and j+1 is
// advanced while step j runs (M[j] = msg2(msg1(M[j-4], M[j-3]) ^ M[j-2],
// M[j-1]) in 4-word groups).
ZA_SHANI_TARGET __attribute__((always_inline)) inline void RoundsSHANI(__m128i& abcd, __m128i& e0, __m128i m0,
                                                                       __m128i m1, __m128i m2, __m128i m3) noexcept {
    __m128i m[4] = {m0, m1, m2, m3};
    __m128i e[2];
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    e[0] = e0;

#define ZA_SHA_STEP(j)                                                                                \
    {                                                                                                 \
        if ((j) == 0) {                                                                               \
            e[0] = _mm_add_epi32(e[0], m[0]);                                                         \
        } else {                                                                                      \
            e[(j)&1] = _mm_sha1nexte_epu32(e[(j)&1], m[(j)&3]);                                       \
        }                                                                                             \
        e[((j) + 1) & 1] = abcd;                                                                      \
        if ((j) >= 3 && (j) <= 18) m[((j) + 1) & 3] = _mm_sha1msg2_epu32(m[((j) + 1) & 3], m[(j)&3]); \
        abcd = _mm_sha1rnds4_epu32(abcd, e[(j)&1], (j) / 5);                                          \
        if ((j) >= 1 && (j) <= 16) m[((j) + 3) & 3] = _mm_sha1msg1_epu32(m[((j) + 3) & 3], m[(j)&3]); \
        if ((j) >= 2 && (j) <= 17) m[((j) + 2) & 3] = _mm_xor_si128(m[((j) + 2) & 3], m[(j)&3]);      \
    }
    ZA_SHA_STEP(0)
    ZA_SHA_STEP(1)
    ZA_SHA_STEP(2)
    ZA_SHA_STEP(3)
    ZA_SHA_STEP(4)
    ZA_SHA_STEP(5)
    ZA_SHA_STEP(6)
    ZA_SHA_STEP(7)
    ZA_SHA_STEP(8)
    ZA_SHA_STEP(9)
    ZA_SHA_STEP(10)
    ZA_SHA_STEP(11)
    ZA_SHA_STEP(12)
    ZA_SHA_STEP(13)
    ZA_SHA_STEP(14)
    ZA_SHA_STEP(15)
    ZA_SHA_STEP(16)
    ZA_SHA_STEP(17)
    ZA_SHA_STEP(18)
    ZA_SHA_STEP(19)
#undef ZA_SHA_STEP
    e0 = _mm_sha1nexte_epu32(e[0], eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
}

ZA_SHANI_TARGET inline __m128i LoadStateABCD(const uint32_t* H) {
    return _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(H)), 0x1B);
}

ZA_SHANI_TARGET inline __m128i LoadStateE(const uint32_t* H) { return _mm_set_epi32(static_cast<int>(H[4]), 0, 0, 0); }

ZA_SHANI_TARGET inline void StoreState(uint32_t* H, __m128i abcd, __m128i e0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(H), _mm_shuffle_epi32(abcd, 0x1B));
    H[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

/// Byte order of a message block: the 16 bytes reversed, so that word 0 of
/// the block lands in the top lane.
ZA_SHANI_TARGET inline __m128i MessageOrder() { return _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL); }

}  // namespace za::sha1ni
#endif
