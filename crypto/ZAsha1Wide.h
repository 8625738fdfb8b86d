// PBKDF2-HMAC-SHA1 iterations on many chains at once in wide vector
// registers (see ZAsha1.h, SHA1HmacIterate, for what an iteration is).
#pragma once

#include <cstddef>
#include <cstdint>

namespace za {

/// The chains one wide vector advances at once (16 with AVX-512), or 0
/// where this processor or build has no wide path.
size_t SHA1WideLanes() noexcept;

/// SHA1HmacIterate on Lanes chains in wide vectors; only where
/// SHA1WideLanes() is not 0.
void SHA1HmacIterateWide(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5], size_t Lanes,
                         uint32_t Count) noexcept;

}  // namespace za
