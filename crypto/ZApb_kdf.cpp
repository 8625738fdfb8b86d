#include "crypto/ZApb_kdf.h"

#include <algorithm>
#include <cstring>

#include "crypto/ZADecUtil.h"
#include "crypto/ZAKdfHelper.h"
#include "crypto/ZAsha1.h"
#include "crypto/ZAsha1Wide.h"

namespace za {

namespace {

inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

bool IsDesc(PHashDesc phash, const THashDesc& sha1) noexcept {
    return phash->HInit == sha1.HInit && phash->HUpdateXL == sha1.HUpdateXL && phash->HFinal == sha1.HFinal &&
           phash->HBlockLen == SHA1_BlockLen && phash->HDigestlen == SHA1_DigestLen;
}

// A hash context that continues from a chaining state after one block.
void ContinueAfterBlock(THashContext& ctx, const uint32_t* H) noexcept {
    SHA1Init(ctx);
    for (int i = 0; i < 5; ++i) ctx.Hash[i] = H[i];
    ctx.MLen[0] = uint64_t{SHA1_BlockLen} * 8;
}

// PBKDF2-HMAC-SHA1 with the work where it belongs: the pad blocks are
// compressed once, and every further iteration is two compressions of one
// pre-padded block on the saved states, several output blocks side by side
// (and, with a key helper, part of them on its thread). Only U1, which
// hashes the salt, goes through the general hash routines. Keys keys of the
// same password, one per salt (each sLen bytes), go through together: their
// output blocks are all chains of the same two states.
void Kdf2SHA1(const uint8_t* key, const uint8_t* const* salts, uint32_t sLen, size_t keys, int32_t C,
              uint8_t* const* outs, uint32_t dkLen, TCryptoCode code, TKdfHelper* helper) noexcept {
    constexpr size_t kLanes = 32;
    uint8_t pad[SHA1_BlockLen];
    uint32_t inner[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    uint32_t outer[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    for (uint32_t i = 0; i < SHA1_BlockLen; ++i) pad[i] = key[i] ^ 0x36;
    SHA1Compress(inner, pad, 1, code);
    for (uint32_t i = 0; i < SHA1_BlockLen; ++i) pad[i] = key[i] ^ 0x5C;
    SHA1Compress(outer, pad, 1, code);
    ProtectBuffer(pad, sizeof pad);

    THashContext ctx;
    uint8_t digest[SHA1_DigestLen];
    uint32_t u[kLanes][5], t[kLanes][5];
    const size_t blocks = (dkLen + SHA1_DigestLen - 1) / SHA1_DigestLen;
    const size_t chains = blocks * keys;
    for (size_t first = 0; first < chains; first += kLanes) {
        const size_t lanes = std::min(kLanes, chains - first);
        for (size_t l = 0; l < lanes; ++l) {
            const size_t k = (first + l) / blocks;
            const auto block = static_cast<uint32_t>((first + l) % blocks + 1);
            const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block)};
            ContinueAfterBlock(ctx, inner);
            SHA1UpdateXL(ctx, salts[k], sLen, code);
            SHA1UpdateXL(ctx, index, 4, code);
            SHA1FinalEx(ctx, digest, code);
            ContinueAfterBlock(ctx, outer);
            SHA1UpdateXL(ctx, digest, SHA1_DigestLen, code);
            SHA1FinalEx(ctx, digest, code);
            for (int i = 0; i < 5; ++i) t[l][i] = u[l][i] = LoadBE32(digest + size_t{4} * i);
        }
        const auto count = static_cast<uint32_t>(C - 1);
        if (helper) helper->Iterate(inner, outer, u, t, lanes, count, code);
        else SHA1HmacIterate(inner, outer, u, t, lanes, count, code);
        for (size_t l = 0; l < lanes; ++l) {
            const size_t k = (first + l) / blocks;
            const auto at = static_cast<uint32_t>((first + l) % blocks) * SHA1_DigestLen;
            for (uint32_t i = 0; i < SHA1_DigestLen && at + i < dkLen; ++i)
                outs[k][at + i] = static_cast<uint8_t>(t[l][i / 4] >> (24 - 8 * (i % 4)));
        }
    }
    ProtectBuffer(digest, sizeof digest);
    ProtectBuffer(u, sizeof u);
    ProtectBuffer(t, sizeof t);
    ProtectBuffer(inner, sizeof inner);
    ProtectBuffer(outer, sizeof outer);
}

// The HMAC key block of a password: the password itself, or its hash when
// it is longer than a block.
void HmacKeyBlock(PHashDesc phash, uint8_t* key, const void* pPW, uint32_t pLen) noexcept {
    if (pLen > phash->HBlockLen) HashFullXL(phash, key, pPW, pLen);
    else if (pLen > 0) std::memcpy(key, pPW, pLen);
}

}  // namespace

int32_t kdf2(PHashDesc phash, const void* pPW, uint16_t pLen, const void* salt, uint16_t sLen, int32_t C, void* DK,
             uint16_t dkLen) noexcept {
    return kdf2XL(phash, pPW, pLen, salt, sLen, C, DK, dkLen);
}

int32_t kdf2XL(PHashDesc phash, const void* pPW, uint32_t pLen, const void* salt, uint32_t sLen, int32_t C, void* DK,
               uint32_t dkLen, TKdfHelper* helper) noexcept {
    uint8_t* out = static_cast<uint8_t*>(DK);
    int32_t error = 0;
    if (!IsValidHashDesc(phash)) error = kdf_err_nohash;
    else if (phash->HDigestlen == 0) error = kdf_err_digestlen;
    else if (C < 1) error = kdf_err_iterations;
    if (error != 0) {
        if (out && dkLen > 0) std::memset(out, 0, dkLen);
        return error;
    }

    const uint32_t blockLen = phash->HBlockLen;
    const uint32_t hLen = phash->HDigestlen;

    uint8_t key[MaxBlockLen] = {};
    HmacKeyBlock(phash, key, pPW, pLen);
    const bool portable = IsDesc(phash, SHA1Portable_Desc);
    if (portable || IsDesc(phash, SHA1_Desc)) {
        const auto* salts = static_cast<const uint8_t*>(salt);
        Kdf2SHA1(key, &salts, sLen, 1, C, &out, dkLen, portable ? TCryptoCode::Portable : TCryptoCode::Cpu, helper);
        ProtectBuffer(key, sizeof key);
        return 0;
    }

    // Any other hash: the HMAC key states after the inner and outer pad
    // blocks are computed once; every U then costs two hash finishes.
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

size_t kdf2SHA1Batch(uint32_t dkLen) noexcept {
    const size_t wide = SHA1WideLanes();
    const size_t blocks = (size_t{dkLen} + SHA1_DigestLen - 1) / SHA1_DigestLen;
    return wide > 0 && blocks > 0 ? std::max<size_t>(1, wide / blocks) : 1;
}

int32_t kdf2SHA1Keys(const void* pPW, uint32_t pLen, const uint8_t* const* salts, uint32_t sLen, size_t keys, int32_t C,
                     uint8_t* const* DKs, uint32_t dkLen, TKdfHelper* helper) noexcept {
    if (C < 1) {
        for (size_t k = 0; k < keys; ++k)
            if (DKs[k] && dkLen > 0) std::memset(DKs[k], 0, dkLen);
        return kdf_err_iterations;
    }
    uint8_t key[MaxBlockLen] = {};
    HmacKeyBlock(&SHA1_Desc, key, pPW, pLen);
    Kdf2SHA1(key, salts, sLen, keys, C, DKs, dkLen, TCryptoCode::Cpu, helper);
    ProtectBuffer(key, sizeof key);
    return 0;
}

}  // namespace za
