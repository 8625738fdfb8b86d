#include "support/ZipEncrypt.h"

#include <stdexcept>

#include "crypto/ZACipher.h"
#include "crypto/ZAHash.h"
#include "crypto/ZAKeyDeriv.h"
#include "crypto/ZAhmac.h"

namespace zt {

namespace {

uint32_t CrcByte(uint32_t c, uint8_t b) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    return c;
}

struct Keys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    void Update(uint8_t plain) {
        k0 = CrcByte(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = CrcByte(k2, static_cast<uint8_t>(k1 >> 24));
    }
    uint8_t Stream() const {
        const uint16_t t = static_cast<uint16_t>(k2 | 2);
        return static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1)) >> 8);
    }
    uint8_t Encrypt(uint8_t plain) {
        const uint8_t c = plain ^ Stream();
        Update(plain);
        return c;
    }
};

}  // namespace

Bytes TraditionalEncrypt(const Bytes& compressed, std::string_view password, uint8_t checkByte, uint32_t seed) {
    Keys keys;
    for (const char c : password) keys.Update(static_cast<uint8_t>(c));
    Bytes out;
    out.reserve(12 + compressed.size());
    for (int i = 0; i < 11; ++i) {
        seed = seed * 1103515245u + 12345u;
        out.push_back(keys.Encrypt(static_cast<uint8_t>(seed >> 16)));
    }
    out.push_back(keys.Encrypt(checkByte));
    for (const uint8_t b : compressed) out.push_back(keys.Encrypt(b));
    return out;
}

Bytes AesEncrypt(const Bytes& compressed, std::string_view password, int strengthBits, const Bytes& salt) {
    const size_t keyLength = static_cast<size_t>(strengthBits) / 8;
    if (salt.size() != keyLength / 2) throw std::invalid_argument("AesEncrypt: salt of the wrong size");
    Bytes derived(2 * keyLength + 2);
    if (za::PBKDF2(password.data(), static_cast<uint16_t>(password.size()), salt.data(),
                   static_cast<uint16_t>(salt.size()), 1000, derived.data(),
                   static_cast<uint16_t>(derived.size())) != 0)
        throw std::runtime_error("AesEncrypt: PBKDF2 failed");

    Bytes out = salt;
    out.push_back(derived[2 * keyLength]);
    out.push_back(derived[2 * keyLength + 1]);
    const size_t dataStart = out.size();
    Append(out, compressed);

    za::TCipher_Rijndael aes(derived.data(), static_cast<uint16_t>(keyLength));
    aes.EncodeBuffer(out.data() + dataStart, out.data() + dataStart, compressed.size());

    za::THMAC_Context hmac;
    za::hmac_init(hmac, za::FindHash_by_ID(za::_SHA1), derived.data() + keyLength, static_cast<uint16_t>(keyLength));
    za::hmac_updateXL(hmac, out.data() + dataStart, static_cast<uint32_t>(compressed.size()));
    uint8_t mac[20];
    za::hmac_final(hmac, mac);
    out.insert(out.end(), mac, mac + kAesCodeSize);
    return out;
}

EntryDef TraditionalEntry(std::string name, const Bytes& data, uint16_t method, std::string_view password,
                          bool dataDescriptor) {
    EntryDef e;
    e.name = std::move(name);
    e.data = data;
    e.method = method;
    e.flags = 1;
    e.dataDescriptor = dataDescriptor;
    const uint8_t check =
        dataDescriptor ? static_cast<uint8_t>(e.modTime >> 8) : static_cast<uint8_t>(Crc32(data) >> 24);
    e.rawCompressed = TraditionalEncrypt(method == 8 ? DeflateRaw(data) : data, password, check,
                                         static_cast<uint32_t>(e.name.size()) * 7919u + 1);
    return e;
}

EntryDef AesEntry(std::string name, const Bytes& data, uint16_t method, std::string_view password, int strengthBits,
                  uint16_t vendorVersion) {
    EntryDef e;
    e.name = std::move(name);
    e.data = data;
    e.method = 99;
    e.flags = 1;
    e.extractVersion = 51;
    Bytes salt(static_cast<size_t>(strengthBits) / 16);
    uint32_t seed = 2166136261u;
    for (const char c : e.name) seed = (seed ^ static_cast<uint8_t>(c)) * 16777619u;
    for (auto& b : salt) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    e.rawCompressed = AesEncrypt(method == 8 ? DeflateRaw(data) : data, password, strengthBits, salt);
    const Bytes block = AesExtra(static_cast<uint8_t>(strengthBits / 64 - 1), method, vendorVersion);
    e.localExtra = block;
    e.centralExtra = block;
    if (vendorVersion == 2) e.centralCrc = 0;
    return e;
}

}  // namespace zt
