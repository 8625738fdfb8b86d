// Hash descriptors and the hash registry.
//
// A hash algorithm is reached through its descriptor (THashDesc): sizes, the
// three operations on a THashContext, and its name and number. The registry
// has one slot per THashAlgorithm value; only SHA-1 is built in, and it is
// registered before the first look-up. Look-ups are safe from any thread;
// RegisterHash is meant for start-up.
#pragma once

#include <cstdint>
#include <string_view>

namespace za {

enum THashAlgorithm : uint8_t {
    _MD4 = 0,
    _MD5 = 1,
    _RIPEMD160 = 2,
    _SHA1 = 3,
    _SHA224 = 4,
    _SHA256 = 5,
    _SHA384 = 6,
    _SHA512 = 7,
    _Whirlpool = 8,
};

/// Highest algorithm number with a registry slot.
constexpr uint32_t MaxHashAlgorithm = _Whirlpool;

/// Values every valid descriptor carries.
constexpr uint16_t C_HashSig = 0x3D7A;
constexpr uint16_t C_HashDescSize = 80;
constexpr uint32_t C_HashDescVersion = 0x00010003;

/// Largest hash block and digest the contexts have room for.
constexpr uint32_t MaxBlockLen = 128;
constexpr uint32_t MaxDigestLen = 64;

/// Running state of any registered hash. Trivially copyable: copying a context
/// forks the hash computation.
struct THashContext {
    uint32_t Hash[16];            // chaining state (SHA-1 uses five words)
    uint64_t MLen[2];             // message length in bits, low and high
    uint8_t Buffer[MaxBlockLen];  // pending input
    uint32_t Index;               // bytes in Buffer
};

using THashInitProc = void (*)(THashContext& Context);
/// Feeds Length bytes at Data. Data may be null when Length is 0.
using THashUpdateXLProc = void (*)(THashContext& Context, const void* Data, uint32_t Length);
/// Writes HDigestlen bytes to Digest and wipes the context.
using THashFinalProc = void (*)(THashContext& Context, uint8_t* Digest);

struct THashDesc {
    uint16_t HSig;        // C_HashSig
    uint16_t HDSize;      // C_HashDescSize
    uint32_t HDVersion;   // C_HashDescVersion
    uint16_t HBlockLen;   // block length in bytes (SHA-1: 64), at most MaxBlockLen
    uint16_t HDigestlen;  // digest length in bytes (SHA-1: 20), at most MaxDigestLen
    THashInitProc HInit;
    THashFinalProc HFinal;
    THashUpdateXLProc HUpdateXL;
    uint32_t HAlgNum;         // THashAlgorithm value
    char HName[20];           // up to 19 characters, NUL-terminated
    const uint32_t* HPtrOID;  // object identifier components
    uint16_t HLenOID;         // number of components
};

using PHashDesc = const THashDesc*;

/// Stores Desc in slot AlgId when it is a valid descriptor for that slot:
/// signature, size and version as above, HAlgNum equal to AlgId, block and
/// digest lengths within MaxBlockLen / MaxDigestLen, all three operations set.
/// Anything else is ignored. Desc must outlive every use of the registry.
void RegisterHash(uint32_t AlgId, PHashDesc Desc) noexcept;

/// The descriptor in slot AlgId, or null for a number above MaxHashAlgorithm,
/// an empty slot, or a descriptor whose HSig or HAlgNum does not match.
PHashDesc FindHash_by_ID(uint32_t AlgId) noexcept;

/// The first registered descriptor (slots 0 to 8) whose HName equals Name
/// without regard to ASCII letter case; Name is cut to 19 characters first.
/// Null when none matches.
PHashDesc FindHash_by_Name(std::string_view Name) noexcept;

/// Hashes Length bytes at Data into Digest (HDigestlen bytes). Does nothing for
/// a null or invalid descriptor.
void HashFullXL(PHashDesc Desc, uint8_t* Digest, const void* Data, uint32_t Length) noexcept;

/// Whether Desc is non-null and carries the valid signature, size and version.
bool IsValidHashDesc(PHashDesc Desc) noexcept;

}  // namespace za
