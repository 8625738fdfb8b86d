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

/// The SHA-1 descriptor, registered in slot _SHA1 under the name "SHA1".
extern const THashDesc SHA1_Desc;

}  // namespace za
