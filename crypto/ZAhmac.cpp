#include "crypto/ZAhmac.h"

#include <cstring>

#include "crypto/ZADecUtil.h"

namespace za {

namespace {
constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;
}  // namespace

THMAC_Context::THMAC_Context() noexcept {
    std::memset(&hashctx, 0, sizeof hashctx);
    std::memset(hmacbuf, 0, sizeof hmacbuf);
}

THMAC_Context::~THMAC_Context() {
    ProtectBuffer(&hashctx, sizeof hashctx);
    ProtectBuffer(hmacbuf, sizeof hmacbuf);
}

void hmac_init(THMAC_Context& ctx, PHashDesc phash, const void* key, uint16_t klen) noexcept {
    ProtectBuffer(&ctx.hashctx, sizeof ctx.hashctx);
    ProtectBuffer(ctx.hmacbuf, sizeof ctx.hmacbuf);
    ctx.phashd = nullptr;
    if (!IsValidHashDesc(phash)) return;

    const uint32_t blockLen = phash->HBlockLen;
    if (klen > blockLen) HashFullXL(phash, ctx.hmacbuf, key, klen);
    else if (klen > 0) std::memcpy(ctx.hmacbuf, key, klen);
    for (uint32_t i = 0; i < blockLen; ++i) ctx.hmacbuf[i] ^= kInnerPad;

    phash->HInit(ctx.hashctx);
    phash->HUpdateXL(ctx.hashctx, ctx.hmacbuf, blockLen);
    ctx.phashd = phash;
}

void hmac_updateXL(THMAC_Context& ctx, const void* data, uint32_t dlen) noexcept {
    if (ctx.phashd) ctx.phashd->HUpdateXL(ctx.hashctx, data, dlen);
}

void hmac_final(THMAC_Context& ctx, uint8_t* mac) noexcept {
    PHashDesc phash = ctx.phashd;
    if (!phash) return;
    const uint32_t blockLen = phash->HBlockLen;
    uint8_t inner[MaxDigestLen];
    phash->HFinal(ctx.hashctx, inner);
    // The stored key holds key ^ 0x36; XOR with 0x36 ^ 0x5C turns it into the
    // outer-padded key.
    for (uint32_t i = 0; i < blockLen; ++i) ctx.hmacbuf[i] ^= kInnerPad ^ kOuterPad;
    phash->HInit(ctx.hashctx);
    phash->HUpdateXL(ctx.hashctx, ctx.hmacbuf, blockLen);
    phash->HUpdateXL(ctx.hashctx, inner, phash->HDigestlen);
    phash->HFinal(ctx.hashctx, mac);
    ProtectBuffer(inner, sizeof inner);
    ProtectBuffer(&ctx.hashctx, sizeof ctx.hashctx);
    ProtectBuffer(ctx.hmacbuf, sizeof ctx.hmacbuf);
    ctx.phashd = nullptr;
}

}  // namespace za
