#include "crypto/ZAHash.h"

#include <atomic>

#include "crypto/ZAsha1.h"

namespace za {

namespace {

using TSlot = std::atomic<PHashDesc>;

bool IsValidFor(uint32_t AlgId, PHashDesc Desc) noexcept {
    return AlgId <= MaxHashAlgorithm && IsValidHashDesc(Desc) && Desc->HAlgNum == AlgId;
}

// The registry lives in a function so that it exists (with SHA-1 in it) before
// its first use whatever the order of static initialisation, and so that
// linking the look-ups always links SHA-1 too.
TSlot* Slots() noexcept {
    static TSlot slots[MaxHashAlgorithm + 1] = {};
    static const bool builtIn = [] {
        if (IsValidFor(_SHA1, &SHA1_Desc)) slots[_SHA1].store(&SHA1_Desc, std::memory_order_release);
        return true;
    }();
    (void)builtIn;
    return slots;
}

char LowerAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNameIgnoringCase(std::string_view a, const char* b) noexcept {
    size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == '\0' || LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return b[i] == '\0';
}

}  // namespace

bool IsValidHashDesc(PHashDesc Desc) noexcept {
    return Desc != nullptr && Desc->HSig == C_HashSig && Desc->HDSize == C_HashDescSize &&
           Desc->HDVersion == C_HashDescVersion && Desc->HBlockLen > 0 && Desc->HBlockLen <= MaxBlockLen &&
           Desc->HDigestlen <= MaxDigestLen && Desc->HDigestlen <= Desc->HBlockLen && Desc->HInit && Desc->HFinal &&
           Desc->HUpdateXL;
}

void RegisterHash(uint32_t AlgId, PHashDesc Desc) noexcept {
    if (IsValidFor(AlgId, Desc)) Slots()[AlgId].store(Desc, std::memory_order_release);
}

PHashDesc FindHash_by_ID(uint32_t AlgId) noexcept {
    if (AlgId > MaxHashAlgorithm) return nullptr;
    PHashDesc desc = Slots()[AlgId].load(std::memory_order_acquire);
    if (!desc || desc->HSig != C_HashSig || desc->HAlgNum != AlgId) return nullptr;
    return desc;
}

PHashDesc FindHash_by_Name(std::string_view Name) noexcept {
    Name = Name.substr(0, 19);
    for (uint32_t id = 0; id <= MaxHashAlgorithm; ++id) {
        PHashDesc desc = FindHash_by_ID(id);
        if (desc && SameNameIgnoringCase(Name, desc->HName)) return desc;
    }
    return nullptr;
}

void HashFullXL(PHashDesc Desc, uint8_t* Digest, const void* Data, uint32_t Length) noexcept {
    if (!IsValidHashDesc(Desc)) return;
    THashContext context;
    Desc->HInit(context);
    Desc->HUpdateXL(context, Data, Length);
    Desc->HFinal(context, Digest);
}

}  // namespace za
