// A second core for key derivation. PBKDF2's output blocks are independent
// chains of the same HMAC step; an AES-256 entry key has four. With this
// helper, part of the chains run on a helper thread while the caller runs
// the rest, so a key costs about half the time when the processor has a core
// to spare. The result is the same bit for bit; only the time changes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace za {

/// When true, the helper thread takes part in key derivation. Starts true,
/// false when the environment sets ZA_OVERLAP_FROM to a negative number (no
/// helper threads anywhere). Meant for tests and benchmarks.
extern std::atomic<bool> UseKdfHelperThread;

/// SHA1HmacIterate on Lanes chains, with some of them on the helper thread
/// when it is enabled, free (another caller may hold it), and the work is
/// worth the handover. If the helper has not started its part by the time
/// the caller has finished its own, the caller takes that part back and runs
/// it: so a helper that is descheduled, or missing in a forked child, costs
/// at most the time of a single thread.
void SHA1HmacIterateShared(const uint32_t* Inner, const uint32_t* Outer, uint32_t (*U)[5], uint32_t (*T)[5],
                           size_t Lanes, uint32_t Count) noexcept;

}  // namespace za
