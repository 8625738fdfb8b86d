// The AES entry transform: key derivation, password verifier, counter-mode
// decryption and the HMAC-SHA1 authentication code.
#include "archive/AesTransform.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "crypto/ZAsha1.h"
#include "platform/Streams.h"

namespace za {

namespace {

void WipeString(std::string& s) noexcept {
    s.resize(s.capacity());
    ProtectBuffer(s.data(), s.size());
    s.clear();
}

// Reads up to count bytes; the bytes a short read leaves out stay zero.
// Returns whether all of them were read.
bool ReadUpTo(TStream& stream, std::vector<uint8_t>& into, size_t count) {
    into.assign(count, 0);
    int64_t done = 0;
    while (done < static_cast<int64_t>(count)) {
        const int64_t n = stream.Read(into.data() + done, static_cast<int64_t>(count) - done);
        if (n <= 0) break;
        done += n;
    }
    return done == static_cast<int64_t>(count);
}

// Data passes the HMAC and the cipher in slices of this size, so that each
// slice is still in the first-level cache when the second pass reaches it.
constexpr int32_t kSliceSize = 32 * 1024;

}  // namespace

std::unique_ptr<TZACryptoTransform> CreateAESCryptoTransform(int strength, uint16_t cryptVersion,
                                                             uint16_t actualCompMethod) {
    return std::make_unique<TAESCryptoTransform>(strength, cryptVersion, actualCompMethod);
}

TAESCryptoTransform::TAESCryptoTransform(int strength, uint16_t cryptVersion, uint16_t actualCompMethod)
    : FPHash(FindHash_by_Name("SHA1")),
      FKeyLengthBytes(static_cast<uint16_t>(strength / 8)),
      FVersion(cryptVersion),
      FActualCompressionMethod(actualCompMethod) {
    if (strength != 128 && strength != 192 && strength != 256)
        throw std::invalid_argument("AES strength must be 128, 192 or 256 bits");
}

TAESCryptoTransform::~TAESCryptoTransform() {
    ClearKeys();
    WipeString(FPassword);
}

void TAESCryptoTransform::ClearKeys() noexcept {
    FCryptor.reset();
    hmac_init(FHMAC_Context, nullptr, nullptr, 0);  // wipes the context and leaves it inert
    FHashKey.clear();
    FEncryptionKey.clear();
    FPasswordVerificationValue.clear();
}

TSecureBytes TAESCryptoTransform::DeriveBytes(const std::string& password) const {
    const uint32_t count = 2u * FKeyLengthBytes + PasswordVerifierSize;
    if (FKeySource) return FKeySource->Derive(password, FSaltValue, KeyIterations, count, FKdfHelper);
    const TPBKDF2 generator(password, KeyIterations, FKeyLengthBytes / 2u, FSaltValue.data());
    return generator.GetKeyBytes(count, FKdfHelper);
}

void TAESCryptoTransform::UpdateKeys() {
    const TSecureBytes derived = DeriveBytes(FPassword);
    const auto key = derived.begin();
    const auto hashKey = key + FKeyLengthBytes;
    const auto verifier = hashKey + FKeyLengthBytes;
    FEncryptionKey.assign(key, hashKey);
    FHashKey.assign(hashKey, verifier);
    FPasswordVerificationValue.assign(verifier, derived.end());

    hmac_init(FHMAC_Context, FPHash, FHashKey.data(), FKeyLengthBytes);
    FCryptor.reset();
    FCryptor = std::make_unique<TCipher_Rijndael>(FEncryptionKey.data(), FKeyLengthBytes);
    FCryptor->SetMode(cmCTR);
}

void TAESCryptoTransform::GenerateKey(const std::string& password) {
    WipeString(FPassword);
    FPassword = password;
    if (FTransformMode == Encryption) {
        // A fresh salt for every key: the generator draws it.
        const TPBKDF2 fresh(FPassword, KeyIterations, FKeyLengthBytes / 2u);
        FSaltValue = fresh.GetSaltValue();
        FSaltLoaded = true;
    }
    // Reading derives nothing before the stored salt is known: keys from a
    // made-up salt would be replaced by the start block anyway.
    if (FSaltLoaded) UpdateKeys();
}

bool TAESCryptoTransform::CheckPassword(const std::string& password, const TDirItem& item) {
    if (!FSaltLoaded || FStoredVerifier.size() != PasswordVerifierSize) return false;
    if (password == FPassword && !FPasswordVerificationValue.empty())
        return std::equal(FStoredVerifier.begin(), FStoredVerifier.end(), FPasswordVerificationValue.begin());

    const TSecureBytes derived = DeriveBytes(password);
    if (!std::equal(FStoredVerifier.begin(), FStoredVerifier.end(), derived.end() - PasswordVerifierSize)) return false;
    // The keys must belong to the password that passed, or the data would be
    // decrypted with another password's keys.
    WipeString(FPassword);
    FPassword = password;
    UpdateKeys();
    return true;
}

std::vector<uint8_t> TAESCryptoTransform::GetKey() {
    return std::vector<uint8_t>(FEncryptionKey.begin(), FEncryptionKey.end());
}

void TAESCryptoTransform::Reset() {
    ClearKeys();
    WipeString(FPassword);
    FSaltValue.clear();
    FStoredVerifier.clear();
    FAuthenticationCode.clear();
    FSaltLoaded = false;
    FAuthenticationComplete = false;
    FKeyLengthBytes = 0;
}

int32_t TAESCryptoTransform::DecryptBuffer(uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                                           uint8_t* outputBuffer, int32_t outputOffset) {
    if (inputCount <= 0) return 0;
    if (!FCryptor) throw ECipherException(3, "TAESCryptoTransform is not initialized: no start block was loaded.");
    const uint8_t* in = inputBuffer + inputOffset;
    uint8_t* out = outputBuffer + outputOffset;
    const auto n = static_cast<size_t>(inputCount);
    if (in != out && in < out + n && out < in + n) {
        std::memmove(out, in, n);  // overlapping ranges: decrypt in place
        in = out;
    }
    // The code covers the encrypted bytes: the HMAC reads each piece before
    // the decryption overwrites it, in the same pass.
    if (FHMAC_Context.phashd == &SHA1_Desc) {
        FCryptor->DecodeBufferSHA1(in, out, n, FHMAC_Context.hashctx);
        return inputCount;
    }
    for (size_t done = 0; done < n;) {
        const size_t slice = std::min<size_t>(kSliceSize, n - done);
        hmac_updateXL(FHMAC_Context, in + done, static_cast<uint32_t>(slice));
        FCryptor->DecodeBuffer(in + done, out + done, slice);
        done += slice;
    }
    return inputCount;
}

int32_t TAESCryptoTransform::EncryptBuffer(uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount,
                                           uint8_t* outputBuffer, int32_t outputOffset) {
    if (inputCount <= 0) return 0;
    if (!FCryptor) throw ECipherException(3, "TAESCryptoTransform is not initialized: no key was generated.");
    const uint8_t* in = inputBuffer + inputOffset;
    uint8_t* out = outputBuffer + outputOffset;
    if (in != out) std::memmove(out, in, static_cast<size_t>(inputCount));
    for (int32_t done = 0; done < inputCount;) {
        const int32_t n = std::min(kSliceSize, inputCount - done);
        FCryptor->EncodeBuffer(out + done, out + done, static_cast<size_t>(n));
        hmac_updateXL(FHMAC_Context, out + done, static_cast<uint32_t>(n));
        done += n;
    }
    return inputCount;
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageStartBlock() {
    std::vector<uint8_t> block(FSaltValue);
    block.insert(block.end(), FPasswordVerificationValue.begin(), FPasswordVerificationValue.end());
    return block;
}

void TAESCryptoTransform::LoadFileStorageStartBlock(TStream& stream, int64_t offset) {
    stream.Seek(offset, soCurrent);
    ReadUpTo(stream, FSaltValue, FKeyLengthBytes / 2u);
    FSaltLoaded = true;
    UpdateKeys();
    ReadUpTo(stream, FStoredVerifier, PasswordVerifierSize);
}

std::vector<uint8_t> TAESCryptoTransform::GetFileStorageEndBlock() {
    uint8_t mac[MaxDigestLen] = {};
    hmac_final(FHMAC_Context, mac);
    std::vector<uint8_t> code(mac, mac + FAuthenticationCodeSize);
    ProtectBuffer(mac, sizeof mac);
    return code;
}

void TAESCryptoTransform::LoadFileStorageEndBlock(TStream& stream, int64_t offset) {
    stream.Seek(offset, soCurrent);
    FAuthenticationComplete = ReadUpTo(stream, FAuthenticationCode, FAuthenticationCodeSize);
}

bool TAESCryptoTransform::IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) {
    // An inert HMAC (no keys) writes no result: nothing to compare with.
    if (!FCryptor || FHMAC_Context.phashd == nullptr) return true;
    uint8_t mac[MaxDigestLen] = {};
    hmac_final(FHMAC_Context, mac);
    uint8_t difference = FAuthenticationComplete && FAuthenticationCode.size() == FAuthenticationCodeSize ? 0 : 1;
    for (uint32_t i = 0; i < FAuthenticationCodeSize && i < FAuthenticationCode.size(); ++i)
        difference |= static_cast<uint8_t>(mac[i] ^ FAuthenticationCode[i]);
    return difference != 0;
}

TZAExtraFieldDataBlock TAESCryptoTransform::GetExtraFieldData() {
    TZAExtraFieldDataBlock block;
    block.headerID = AesExtraFieldHeaderID;
    block.dataSize = 7;
    block.pData.reset(new uint8_t[7]);
    uint8_t* p = block.pData.get();
    p[0] = static_cast<uint8_t>(FVersion);
    p[1] = static_cast<uint8_t>(FVersion >> 8);
    p[2] = 'A';
    p[3] = 'E';
    p[4] = static_cast<uint8_t>(FKeyLengthBytes * 8 / 64 - 1);  // 128 -> 1, 192 -> 2, 256 -> 3
    p[5] = static_cast<uint8_t>(FActualCompressionMethod);
    p[6] = static_cast<uint8_t>(FActualCompressionMethod >> 8);
    return block;
}

}  // namespace za
