// HMAC (RFC 2104) over any registered hash.
//
// A key longer than the hash block is hashed down to its digest first; a
// shorter key is padded with zeros to the block length. Data is fed straight
// to the hash, which compresses whole blocks from the caller's buffer.
#pragma once

#include <cstdint>

#include "crypto/ZAHash.h"

namespace za {

/// Running HMAC. A context whose phashd is null is inert: updates are ignored
/// and hmac_final writes nothing. The key-derived state is wiped when the
/// context dies or is finished.
struct THMAC_Context {
    THashContext hashctx;
    uint8_t hmacbuf[MaxBlockLen];  // key, zero-padded to the block, XOR inner pad
    PHashDesc phashd = nullptr;

    THMAC_Context() noexcept;
    THMAC_Context(const THMAC_Context&) = default;
    THMAC_Context& operator=(const THMAC_Context&) = default;
    ~THMAC_Context();
};

/// Starts an HMAC with the hash phash and klen bytes of key. A null or invalid
/// descriptor leaves the context inert.
void hmac_init(THMAC_Context& ctx, PHashDesc phash, const void* key, uint16_t klen) noexcept;

/// Feeds dlen bytes of data (data may be null when dlen is 0).
void hmac_updateXL(THMAC_Context& ctx, const void* data, uint32_t dlen) noexcept;

/// Writes the MAC (the hash's HDigestlen bytes) to mac, wipes the context and
/// leaves it inert; start again with hmac_init.
void hmac_final(THMAC_Context& ctx, uint8_t* mac) noexcept;

}  // namespace za
