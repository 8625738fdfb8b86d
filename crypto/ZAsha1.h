// SHA-1 (FIPS 180-4): 64-byte blocks, 20-byte digest.
//
// Whole blocks are compressed straight from the caller's buffer; only a
// partial block is kept in the context. With UseCpuInstructions set and a
// processor that has them, the x86 SHA instructions do the compression.
#pragma once

#include <cstdint>

#include "crypto/ZAHash.h"

namespace za {

constexpr uint32_t SHA1_BlockLen = 64;
constexpr uint32_t SHA1_DigestLen = 20;

using TSHA1Digest = uint8_t[SHA1_DigestLen];

void SHA1Init(THashContext& Context) noexcept;
/// Feeds Length bytes at Data (Data may be null when Length is 0).
void SHA1UpdateXL(THashContext& Context, const void* Data, uint32_t Length) noexcept;
/// Writes the 20-byte digest and wipes the context.
void SHA1FinalEx(THashContext& Context, uint8_t* Digest) noexcept;

/// Compresses Blocks consecutive 64-byte blocks into the chaining state H
/// (five words), with no padding: the building block of the routines above.
void SHA1Compress(uint32_t* H, const uint8_t* Data, size_t Blocks) noexcept;

/// The inner loop of PBKDF2-HMAC-SHA1 on Lanes independent output blocks.
/// Inner and Outer are the chaining states after the key block XOR the inner
/// and outer pad. For each lane, Count times: U := HMAC(U), that is the inner
/// hash of the 20-byte U and then the outer hash of that, each one pre-padded
/// block on the saved state; T ^= U. U and T are digests as five words.
void SHA1HmacIterate(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5], size_t Lanes,
                     uint32_t Count) noexcept;

/// The SHA-1 descriptor, registered in slot _SHA1 under the name "SHA1".
extern const THashDesc SHA1_Desc;

}  // namespace za
