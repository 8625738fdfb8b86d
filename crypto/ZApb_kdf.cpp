#include "crypto/ZApb_kdf.h"

#include <algorithm>
#include <cstring>

#include "crypto/ZADecUtil.h"

namespace za {

int32_t kdf2(PHashDesc phash, const void* pPW, uint16_t pLen, const void* salt, uint16_t sLen, int32_t C,
             void* DK, uint16_t dkLen) noexcept {
    return kdf2XL(phash, pPW, pLen, salt, sLen, C, DK, dkLen);
}

int32_t kdf2XL(PHashDesc phash, const void* pPW, uint32_t pLen, const void* salt, uint32_t sLen, int32_t C,
               void* DK, uint32_t dkLen) noexcept {
    uint8_t* out = static_cast<uint8_t*>(DK);
    int32_t error = 0;
    if (!IsValidHashDesc(phash))
        error = kdf_err_nohash;
    else if (phash->HDigestlen == 0)
        error = kdf_err_digestlen;
    else if (C < 1)
        error = kdf_err_iterations;
    if (error != 0) {
        if (out && dkLen > 0) std::memset(out, 0, dkLen);
        return error;
    }

    const uint32_t blockLen = phash->HBlockLen;
    const uint32_t hLen = phash->HDigestlen;

    // The HMAC key states after the inner and outer pad blocks are computed
    // once; every U then costs two hash finishes instead of four compressions.
    uint8_t key[MaxBlockLen] = {};
    if (pLen > blockLen)
        HashFullXL(phash, key, pPW, pLen);
    else if (pLen > 0)
        std::memcpy(key, pPW, pLen);
    THashContext inner0, outer0, ctx;
    for (uint32_t i = 0; i < blockLen; ++i) key[i] ^= 0x36;
    phash->HInit(inner0);
    phash->HUpdateXL(inner0, key, blockLen);
    for (uint32_t i = 0; i < blockLen; ++i) key[i] ^= 0x36 ^ 0x5C;
    phash->HInit(outer0);
    phash->HUpdateXL(outer0, key, blockLen);
    ProtectBuffer(key, sizeof key);

    uint8_t u[MaxDigestLen];
    uint8_t t[MaxDigestLen];
    uint32_t done = 0;
    for (uint32_t block = 1; done < dkLen; ++block) {
        const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
        ctx = inner0;
        phash->HUpdateXL(ctx, salt, sLen);
        phash->HUpdateXL(ctx, index, 4);
        phash->HFinal(ctx, u);
        ctx = outer0;
        phash->HUpdateXL(ctx, u, hLen);
        phash->HFinal(ctx, u);
        std::memcpy(t, u, hLen);
        for (int32_t j = 2; j <= C; ++j) {
            ctx = inner0;
            phash->HUpdateXL(ctx, u, hLen);
            phash->HFinal(ctx, u);
            ctx = outer0;
            phash->HUpdateXL(ctx, u, hLen);
            phash->HFinal(ctx, u);
            for (uint32_t k = 0; k < hLen; ++k) t[k] ^= u[k];
        }
        const uint32_t take = std::min(hLen, dkLen - done);
        std::memcpy(out + done, t, take);
        done += take;
    }
    ProtectBuffer(u, sizeof u);
    ProtectBuffer(t, sizeof t);
    ProtectBuffer(&inner0, sizeof inner0);
    ProtectBuffer(&outer0, sizeof outer0);
    ProtectBuffer(&ctx, sizeof ctx);
    return 0;
}

}  // namespace za
