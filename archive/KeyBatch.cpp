#include "archive/KeyBatch.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "crypto/ZApb_kdf.h"

namespace za {

namespace {
constexpr std::ptrdiff_t kMostKept = 32;
}  // namespace

void TZAKeyBatch::Forget() noexcept {
    FKept.clear();  // the keys' allocator wipes them
    volatile char* p = FPassword.data();
    for (size_t i = 0; i < FPassword.size(); ++i) p[i] = 0;
    FPassword.clear();
}

TSecureBytes TZAKeyBatch::Derive(const std::string& password, const std::vector<uint8_t>& salt, int32_t iterations,
                                 uint32_t count, TKdfHelper* helper) {
    if (password == FPassword && iterations == FIterations) {
        const auto kept = std::find_if(FKept.begin(), FKept.end(),
                                       [&](const TKept& k) { return k.key.size() == count && k.salt == salt; });
        if (kept != FKept.end()) {
            TSecureBytes key = std::move(kept->key);
            FKept.erase(kept);
            return key;
        }
    }
    // Keys kept for another password are not asked for any more; those of
    // the same password (another strength, entries still to come) stay.
    if (password != FPassword || iterations != FIterations) Forget();
    std::vector<std::vector<uint8_t>> salts{salt};
    const size_t batch = kdf2SHA1Batch(count);
    if (batch > 1 && FAhead) FAhead(static_cast<uint32_t>(salt.size()), batch - 1, salts);
    std::vector<TSecureBytes> keys(salts.size(), TSecureBytes(count));
    std::vector<const uint8_t*> from;
    std::vector<uint8_t*> into;
    for (size_t k = 0; k < salts.size(); ++k) {
        from.push_back(salts[k].data());
        into.push_back(keys[k].data());
    }
    if (kdf2SHA1Keys(password.data(), static_cast<uint32_t>(password.size()), from.data(),
                     static_cast<uint32_t>(salt.size()), salts.size(), iterations, into.data(), count, helper) != 0)
        throw std::runtime_error("PBKDF2 key derivation failed");
    FPassword = password;
    FIterations = iterations;
    for (size_t k = 1; k < salts.size(); ++k) FKept.push_back({std::move(salts[k]), std::move(keys[k])});
    // Keys of entries that were never decoded go, the oldest first.
    if (FKept.size() > kMostKept) FKept.erase(FKept.begin(), FKept.end() - kMostKept);
    return std::move(keys[0]);
}

}  // namespace za
