// PBKDF2-HMAC-SHA1 iterations on many chains at once in wide vector
// registers (see ZAsha1.h, SHA1HmacIterate, for what an iteration is).
#pragma once

#include <cstddef>
#include <cstdint>

namespace za {

/// The chains one wide vector advances at once (16 with AVX-512, 8 with
/// AVX2), or 0 where this processor or build has no wide path.
size_t SHA1WideLanes() noexcept;

/// SHA1HmacIterate on Lanes chains in wide vectors; only where
/// SHA1WideLanes() is not 0.
void SHA1HmacIterateWide(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5], size_t Lanes,
                         uint32_t Count) noexcept;

/// The AVX2 path alone, in groups of 8 chains (what SHA1HmacIterateWide
/// runs where AVX-512 is missing); only where SHA1HasAvx2().
void SHA1HmacIterateAvx2(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5], size_t Lanes,
                         uint32_t Count) noexcept;
bool SHA1HasAvx2() noexcept;

}  // namespace za
