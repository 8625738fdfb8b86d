#include "crypto/ZAKeyDeriv.h"

#include <cstdio>
#include <cstdlib>

#include "crypto/ZAHash.h"
#include "crypto/ZApb_kdf.h"

namespace za {

bool HaltOnError = true;

int32_t PBKDF2(const void* pPW, uint16_t pLen, const void* salt, uint16_t sLen, int32_t C, void* DK, uint16_t dkLen) {
    return PBKDF2XL(pPW, pLen, salt, sLen, C, DK, dkLen);
}

int32_t PBKDF2XL(const void* pPW, uint32_t pLen, const void* salt, uint32_t sLen, int32_t C, void* DK, uint32_t dkLen) {
    const int32_t error = kdf2XL(FindHash_by_ID(_SHA1), pPW, pLen, salt, sLen, C, DK, dkLen);
    if (error != 0 && HaltOnError) {
        std::fprintf(stderr, "PBKDF2 failed with error code %d: run-time error 254, program stopped\n",
                     static_cast<int>(error));
        std::fflush(stderr);
        std::exit(254);
    }
    return error;
}

}  // namespace za
