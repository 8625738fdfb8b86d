// The AES entry transform: PBKDF2-HMAC-SHA1 key derivation, the two-byte
// password verifier, AES in counter mode and the ten-byte HMAC-SHA1
// authentication code after the data (AE-1 and AE-2 entries).
//
// Reading sequence, driven by the decompression of one entry:
//   TAESCryptoTransform t(256, 2, method);
//   t.Initialize(Decryption, item); t.GenerateKey(password);
//   t.LoadFileStorageStartBlock(stream, 0);   // salt, keys, stored verifier
//   t.CheckPassword(password, item)           // false: ask for another one
//   t.DecryptBuffer(buf, 0, n, buf, 0) ...    // per block, HMAC then decrypt
//   t.LoadFileStorageEndBlock(stream, 0); t.IsDirItemCorrupted(item, crc)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZARecords.h"
#include "crypto/ZACipher.h"
#include "crypto/ZADecUtil.h"
#include "crypto/ZAHash.h"
#include "crypto/ZAPBKDF_2.h"
#include "crypto/ZAhmac.h"

namespace za {

class TStream;

enum TCryptoTransformMode : uint8_t { Encryption = 0, Decryption = 1 };

/// The abstract entry transform.
class TZACryptoTransform {
public:
    virtual ~TZACryptoTransform() = default;
    virtual void GenerateKey(const std::string& password) = 0;
    virtual bool CheckPassword(const std::string& password, const TDirItem& item) = 0;
    virtual std::vector<uint8_t> GetKey() = 0;
    virtual std::string GetPassword() = 0;
    virtual void Initialize(TCryptoTransformMode mode, const TDirItem& item) { FTransformMode = mode; }
    virtual void Reset() = 0;
    virtual int32_t DecryptBuffer(uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount, uint8_t* outputBuffer,
                                  int32_t outputOffset) = 0;
    virtual int32_t EncryptBuffer(uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount, uint8_t* outputBuffer,
                                  int32_t outputOffset) = 0;
    virtual std::vector<uint8_t> GetFileStorageStartBlock() = 0;
    virtual void LoadFileStorageStartBlock(TStream& stream, int64_t offset) = 0;
    virtual uint32_t GetFileStorageStartBlockSize() = 0;
    virtual std::vector<uint8_t> GetFileStorageEndBlock() = 0;
    virtual void LoadFileStorageEndBlock(TStream& stream, int64_t offset) = 0;
    virtual uint32_t GetFileStorageEndBlockSize() = 0;
    virtual bool IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) = 0;
    virtual TZAExtraFieldDataBlock GetExtraFieldData() = 0;

protected:
    TCryptoTransformMode FTransformMode = Decryption;
};

/// Where an AES transform gets its derived bytes when it is given a source:
/// count bytes of PBKDF2-HMAC-SHA1 of the password and the salt with the
/// iterations given, the same bytes the transform would derive itself. A
/// source may have derived them earlier, together with other entries' keys.
class TAESKeySource {
public:
    virtual ~TAESKeySource() = default;
    virtual TSecureBytes Derive(const std::string& password, const std::vector<uint8_t>& salt, int32_t iterations,
                                uint32_t count, TKdfHelper* helper) = 0;
};

class TAESCryptoTransform;

/// Makes the transform for an AES entry: strength 128, 192 or 256 bits,
/// format version 2 and the method to record for writing.
std::unique_ptr<TZACryptoTransform> CreateAESCryptoTransform(int strength, uint16_t cryptVersion,
                                                             uint16_t actualCompMethod);

/// AES entry transform (AE-1 and AE-2: the engine reads both alike).
///
/// Data of an AES entry, after the local header: salt (L/2 bytes), password
/// verifier (2), encrypted data, authentication code (10), where L is the key
/// length in bytes (16, 24, 32). PBKDF2-HMAC-SHA1 of the password and the salt
/// with 1000 iterations gives 2L + 2 bytes: the AES key, the HMAC-SHA1 key and
/// the verifier. The data is AES in counter mode (the first counter block is
/// 01 00 .. 00, little-endian); the code is the first 10 bytes of the
/// HMAC-SHA1 of the encrypted data.
///
/// Not copyable. Keys, the password and the cipher's key schedules are wiped
/// when they are replaced and when the transform dies.
class TAESCryptoTransform final : public TZACryptoTransform {
public:
    static constexpr int32_t KeyIterations = 1000;
    static constexpr uint32_t PasswordVerifierSize = 2;
    static constexpr uint32_t AuthenticationCodeSize = 10;

    /// strength: 128, 192 or 256 (bits); anything else throws
    /// std::invalid_argument (the caller rejects other strength bytes first).
    TAESCryptoTransform(int strength, uint16_t cryptVersion, uint16_t actualCompMethod);
    ~TAESCryptoTransform() override;
    TAESCryptoTransform(const TAESCryptoTransform&) = delete;
    TAESCryptoTransform& operator=(const TAESCryptoTransform&) = delete;

    /// Keeps the password and derives the keys from it: in Decryption mode
    /// with the salt of a loaded start block; in Encryption mode with a fresh
    /// random salt. In Decryption mode before any start block is loaded there
    /// is no salt yet and only the password is kept.
    void GenerateKey(const std::string& password) override;
    /// Whether the password's verifier equals the one loaded from the archive.
    /// A password that passes becomes the transform's password (the keys are
    /// derived from it) if it was not already. False before a start block was
    /// loaded.
    bool CheckPassword(const std::string& password, const TDirItem& item) override;
    std::vector<uint8_t> GetKey() override;
    std::string GetPassword() override { return FPassword; }
    /// Forgets (and wipes) the password, keys, salt, cipher and code.
    void Reset() override;
    /// Authenticates inputCount encrypted bytes at inputBuffer + inputOffset,
    /// then decrypts them to outputBuffer + outputOffset (the two ranges may be
    /// the same). Counter and HMAC run on from the previous call. Returns the
    /// count (0 for a count of 0 or less). Throws ECipherException (code 3)
    /// when no keys were derived.
    int32_t DecryptBuffer(uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount, uint8_t* outputBuffer,
                          int32_t outputOffset) override;
    /// The writing side's counterpart: encrypts, then authenticates the
    /// encrypted bytes.
    int32_t EncryptBuffer(uint8_t* inputBuffer, int32_t inputOffset, int32_t inputCount, uint8_t* outputBuffer,
                          int32_t outputOffset) override;
    /// Salt followed by the derived verifier.
    std::vector<uint8_t> GetFileStorageStartBlock() override;
    /// Moves the stream by offset from its position, reads the salt, derives
    /// the keys from the transform's password and reads the stored verifier.
    /// A short read leaves the missing bytes zero: the check then fails.
    void LoadFileStorageStartBlock(TStream& stream, int64_t offset) override;
    uint32_t GetFileStorageStartBlockSize() override { return FKeyLengthBytes / 2 + PasswordVerifierSize; }
    /// Finishes the HMAC and returns its first 10 bytes.
    std::vector<uint8_t> GetFileStorageEndBlock() override;
    /// Moves the stream by offset from its position and reads the 10-byte
    /// authentication code.
    void LoadFileStorageEndBlock(TStream& stream, int64_t offset) override;
    uint32_t GetFileStorageEndBlockSize() override { return FAuthenticationCodeSize; }
    /// Finishes the HMAC and compares it with the loaded code. True (failed)
    /// also when no keys were derived or the code was not read whole. item
    /// and crc32 are not looked at: the code covers the data.
    bool IsDirItemCorrupted(const TDirItem& item, uint32_t crc32) override;
    /// The 0x9901 block: vendor version, "AE", strength byte, real method.
    TZAExtraFieldDataBlock GetExtraFieldData() override;

    uint16_t KeyLengthBytes() const { return FKeyLengthBytes; }
    /// Key derivations from now on run part of their work on helper's
    /// thread (null: all on the calling thread, the default). The helper
    /// belongs to the caller and must outlive the transform's derivations.
    void SetKdfHelper(TKdfHelper* helper) { FKdfHelper = helper; }
    /// Key derivations from now on ask source (null: the transform derives
    /// them itself, the default). The source must outlive the transform's
    /// derivations.
    void SetKeySource(TAESKeySource* source) { FKeySource = source; }

private:
    /// PBKDF2 of FPassword and FSaltValue into the keys, the HMAC and the cipher.
    void UpdateKeys();
    void ClearKeys() noexcept;
    /// The keys, the HMAC key and the verifier of password and FSaltValue.
    TSecureBytes DeriveBytes(const std::string& password) const;

    TKdfHelper* FKdfHelper = nullptr;
    TAESKeySource* FKeySource = nullptr;
    THMAC_Context FHMAC_Context;
    PHashDesc FPHash = nullptr;
    std::unique_ptr<TCipher_Rijndael> FCryptor;
    uint16_t FKeyLengthBytes = 0;
    TSecureBytes FHashKey;
    TSecureBytes FEncryptionKey;
    TSecureBytes FPasswordVerificationValue;  ///< derived from the password
    std::vector<uint8_t> FStoredVerifier;     ///< read from the archive
    std::vector<uint8_t> FSaltValue;
    std::vector<uint8_t> FAuthenticationCode;
    std::string FPassword;
    uint16_t FVersion = 2;
    uint16_t FActualCompressionMethod = 0;
    uint32_t FAuthenticationCodeSize = AuthenticationCodeSize;
    bool FSaltLoaded = false;              ///< FSaltValue holds a salt (loaded or generated)
    bool FAuthenticationComplete = false;  ///< the whole code was read
};

}  // namespace za
