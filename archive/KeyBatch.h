// The keys of AES entries derived a few at a time. PBKDF2 costs the same
// for every entry, and one key fills only a quarter of the processor's
// widest lanes; so a key that is not in hand is derived together with the
// keys of the entries that come next (same password, same strength), which
// wait here until their entries ask for them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/AesTransform.h"

namespace za {

class TZAKeyBatch final : public TAESKeySource {
public:
    /// Appends to salts, which holds the current entry's salt, the salts of
    /// entries decoded after it (saltLen bytes each), at most max of them.
    using TAhead = std::function<void(uint32_t saltLen, size_t max, std::vector<std::vector<uint8_t>>& salts)>;

    TZAKeyBatch() = default;
    TZAKeyBatch(const TZAKeyBatch&) = delete;
    TZAKeyBatch& operator=(const TZAKeyBatch&) = delete;
    ~TZAKeyBatch() override { Forget(); }

    /// Where the salts of the entries ahead come from (none: each key is
    /// derived alone).
    void SetAhead(TAhead ahead) { FAhead = std::move(ahead); }
    /// A key kept from an earlier derivation, or the key derived now with
    /// those of the entries ahead. Throws std::runtime_error when the
    /// derivation fails.
    TSecureBytes Derive(const std::string& password, const std::vector<uint8_t>& salt, int32_t iterations,
                        uint32_t count, TKdfHelper* helper) override;
    /// Wipes and drops the keys kept.
    void Forget() noexcept;
    /// Keys derived ahead and not yet asked for.
    size_t Kept() const { return FKept.size(); }

private:
    struct TKept {
        std::vector<uint8_t> salt;
        TSecureBytes key;
    };
    // The kept keys all belong to this password and iteration count.
    std::string FPassword;
    int32_t FIterations = 0;
    std::vector<TKept> FKept;
    TAhead FAhead;
};

}  // namespace za
