// PBKDF2-HMAC-SHA1: RFC 6070 vectors, error codes, the key helper, and the
// TPBKDF2 key generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestUtil.h"
#include "crypto/ZAKdfHelper.h"
#include "crypto/ZAKeyDeriv.h"
#include "crypto/ZAPBKDF_2.h"
#include "crypto/ZAhmac.h"
#include "crypto/ZApb_kdf.h"
#include "crypto/ZAsha1.h"
#include "crypto/ZAsha1Wide.h"

namespace za {
namespace {

using test::ToHex;

// HMAC-SHA1 through the plain HMAC calls: the reference PBKDF2 is built from.
std::vector<uint8_t> PlainHmacSha1(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data) {
    THMAC_Context ctx;
    hmac_init(ctx, &SHA1_Desc, key.data(), uint16_t(key.size()));
    hmac_updateXL(ctx, data.data(), uint32_t(data.size()));
    std::vector<uint8_t> mac(SHA1_DigestLen);
    hmac_final(ctx, mac.data());
    return mac;
}

struct Rfc6070Case {
    std::string password, salt;
    int32_t iterations;
    const char* key;
};

// The 16,777,216-iteration case is left out: too slow for a unit test.
const Rfc6070Case kRfc6070[] = {
    {"password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
    {"password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
    {"password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
    {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
    {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
};

class Kdf2Test : public test::ImplTest {
protected:
    void SetUp() override {
        ImplTest::SetUp();
        if (SkipCpuWithout(CpuHasSHA())) GTEST_SKIP() << "no SHA instructions";
    }
};

TEST_P(Kdf2Test, Rfc6070) {
    for (const auto& c : kRfc6070) {
        std::vector<uint8_t> dk(std::strlen(c.key) / 2);
        ASSERT_EQ(kdf2(Sha1(), c.password.data(), uint16_t(c.password.size()), c.salt.data(), uint16_t(c.salt.size()),
                       c.iterations, dk.data(), uint16_t(dk.size())),
                  0);
        EXPECT_EQ(ToHex(dk), c.key) << c.password.size() << "-byte password, " << c.iterations << " iterations";
    }
}

// Output blocks are derived side by side in groups; check every length of an
// AES key (34, 50, 66 bytes: two to four blocks) and one past a group of
// four against PBKDF2 written out with plain HMAC calls.
TEST_P(Kdf2Test, OutputsOfSeveralBlocksMatchPlainHmac) {
    const auto pw = test::Bytes("bench-Secret-42");
    const auto salt = test::Pattern(16, 3);
    auto hmac = [&](const std::vector<uint8_t>& data) { return PlainHmacSha1(pw, data); };
    for (int32_t iterations : {1, 3, 1000}) {
        std::vector<uint8_t> expected;
        for (uint8_t block = 1; block <= 5; ++block) {
            std::vector<uint8_t> u = salt;
            u.insert(u.end(), {0, 0, 0, block});
            u = hmac(u);
            std::vector<uint8_t> t = u;
            for (int32_t j = 2; j <= iterations; ++j) {
                u = hmac(u);
                for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
            }
            expected.insert(expected.end(), t.begin(), t.end());
        }
        for (uint16_t dkLen : {34, 50, 66, 100}) {
            std::vector<uint8_t> dk(dkLen);
            ASSERT_EQ(kdf2(Sha1(), pw.data(), uint16_t(pw.size()), salt.data(), 16, iterations, dk.data(), dkLen), 0);
            EXPECT_EQ(ToHex(dk), ToHex(expected.data(), dkLen)) << dkLen << " bytes, " << iterations << " iterations";
        }
    }
}

// Chains go through vectors of 4, 8 or 16 lanes (or the SHA instructions)
// depending on how many there are, and through the AVX2 lanes where the
// processor has them; every count gives each chain what the portable code
// gives it alone.
TEST(Kdf2, ChainsSideBySideMatchOneAtATime) {
    const uint32_t inner[5] = {1, 2, 3, 4, 5}, outer[5] = {0x6789, 0xabcdef, 7, 0x80000000u, 9};
    for (size_t lanes : {1, 2, 3, 4, 5, 8, 9, 15, 16, 17, 24, 32}) {
        uint32_t u[32][5], t[32][5], u1[32][5], t1[32][5];
        for (size_t l = 0; l < lanes; ++l)
            for (uint32_t i = 0; i < 5; ++i) u[l][i] = t[l][i] = u1[l][i] = t1[l][i] = uint32_t(l * 0x9E3779B9u + i);
        SHA1HmacIterate(inner, outer, u, t, lanes, 37);
        uint32_t u2[32][5], t2[32][5];
        std::memcpy(u2, u1, sizeof u2);
        std::memcpy(t2, t1, sizeof t2);
        if (SHA1HasAvx2()) SHA1HmacIterateAvx2(inner, outer, u2, t2, lanes, 37);
        for (size_t l = 0; l < lanes; ++l) {
            SHA1HmacIterate(inner, outer, u1 + l, t1 + l, 1, 37, TCryptoCode::Portable);
            EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(u[l]), 20),
                      ToHex(reinterpret_cast<const uint8_t*>(u1[l]), 20))
                << lanes << " chains, chain " << l;
            EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(t[l]), 20),
                      ToHex(reinterpret_cast<const uint8_t*>(t1[l]), 20))
                << lanes << " chains, chain " << l;
            if (!SHA1HasAvx2()) continue;
            EXPECT_EQ(std::memcmp(u2[l], u1[l], 20), 0) << "AVX2, " << lanes << " chains, chain " << l;
            EXPECT_EQ(std::memcmp(t2[l], t1[l], 20), 0) << "AVX2, " << lanes << " chains, chain " << l;
        }
    }
}

// Keys derived together are the keys derived one by one, for every length
// of an AES key and more keys than one batch holds.
TEST(Kdf2, KeysOfSeveralSaltsMatchOneByOne) {
    const std::string pw = "bench-Secret-42";
    std::vector<std::vector<uint8_t>> salts;
    for (uint8_t k = 0; k < 9; ++k) salts.push_back(test::Pattern(16, k));
    for (uint32_t dkLen : {34u, 50u, 66u}) {
        std::vector<std::vector<uint8_t>> keys(salts.size(), std::vector<uint8_t>(dkLen));
        std::vector<const uint8_t*> saltPtrs;
        std::vector<uint8_t*> outs;
        for (size_t k = 0; k < salts.size(); ++k) {
            saltPtrs.push_back(salts[k].data());
            outs.push_back(keys[k].data());
        }
        ASSERT_EQ(
            kdf2SHA1Keys(pw.data(), uint32_t(pw.size()), saltPtrs.data(), 16, salts.size(), 1000, outs.data(), dkLen),
            0);
        for (size_t k = 0; k < salts.size(); ++k) {
            std::vector<uint8_t> one(dkLen);
            ASSERT_EQ(kdf2XL(&SHA1Portable_Desc, pw.data(), uint32_t(pw.size()), salts[k].data(), 16, 1000, one.data(),
                             dkLen),
                      0);
            EXPECT_EQ(ToHex(keys[k]), ToHex(one)) << dkLen << " bytes, key " << k;
        }
    }
    EXPECT_GE(kdf2SHA1Batch(66), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kdf2, Kdf2Test, testing::Values(test::Impl::Portable, test::Impl::Cpu), test::ImplName);

// A key helper takes part of the chains of one caller at a time; callers on
// several threads at once (one holds the helper, the others run alone, and
// a job may be taken back) get exactly the keys of one thread alone, with
// the processor's instructions and with the portable lanes. Helpers are
// made and destroyed in turn: each one's thread is joined with it.
TEST(KdfHelper, KeysFromSeveralThreadsAtOnceMatchOneThreadAlone) {
    const auto pw = test::Bytes("bench-Secret-42");
    constexpr int kThreads = 3, kKeys = 20;
    auto derive = [&](int n, PHashDesc sha1, TKdfHelper* helper) {
        const auto salt = test::Pattern(16, uint32_t(n) + 1);
        std::vector<uint8_t> dk(66);
        EXPECT_EQ(kdf2XL(sha1, pw.data(), uint32_t(pw.size()), salt.data(), 16, 1000, dk.data(), 66, helper), 0);
        return dk;
    };
    for (PHashDesc sha1 : {&SHA1_Desc, &SHA1Portable_Desc}) {
        std::vector<std::vector<uint8_t>> alone(kThreads * kKeys), shared(kThreads * kKeys);
        for (int n = 0; n < kThreads * kKeys; ++n) alone[n] = derive(n, sha1, nullptr);
        for (int round = 0; round < 3; ++round) {
            TKdfHelper helper;
            EXPECT_TRUE(helper.Running());
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (int k = 0; k < kKeys; ++k) shared[t * kKeys + k] = derive(t * kKeys + k, sha1, &helper);
                });
            for (auto& thread : threads) thread.join();
            for (int n = 0; n < kThreads * kKeys; ++n)
                EXPECT_EQ(ToHex(shared[n]), ToHex(alone[n])) << sha1->HName << " key " << n << " round " << round;
        }
    }
}

// A helper made and destroyed without a job, or right after one, stops at
// once; and the AES key generator hands its helper on.
TEST(KdfHelper, StopsWithItsOwnerAndServesTheKeyGenerator) {
    { const TKdfHelper idle; }
    const auto& c = kRfc6070[3];
    for (int i = 0; i < 20; ++i) {
        TKdfHelper helper;
        TPBKDF2 gen(c.password, 1000, uint32_t(c.salt.size()), c.salt.data());
        const TSecureBytes a = gen.GetKeyBytes(66, &helper);
        const TSecureBytes b = gen.GetKeyBytes(66);
        ASSERT_EQ(std::vector<uint8_t>(a.begin(), a.end()), std::vector<uint8_t>(b.begin(), b.end()));
    }
}

// The derivation precomputes the HMAC pad states and hashes long passwords
// itself; compare its first two iterations with plain HMAC calls.
TEST(Kdf2, FirstIterationsMatchPlainHmac) {
    const auto salt = test::Pattern(11, 7);
    for (size_t pwLen : {0u, 1u, 64u, 65u, 200u}) {
        const auto pw = test::Pattern(pwLen, uint32_t(pwLen) + 1);
        auto hmac = [&](const std::vector<uint8_t>& data) { return PlainHmacSha1(pw, data); };
        std::vector<uint8_t> first = salt;
        first.insert(first.end(), {0, 0, 0, 1});
        const auto u1 = hmac(first);
        const auto u2 = hmac(u1);
        std::vector<uint8_t> t2(SHA1_DigestLen);
        for (size_t i = 0; i < t2.size(); ++i) t2[i] = u1[i] ^ u2[i];

        std::vector<uint8_t> dk(SHA1_DigestLen);
        ASSERT_EQ(kdf2(&SHA1_Desc, pw.data(), uint16_t(pwLen), salt.data(), uint16_t(salt.size()), 1, dk.data(), 20),
                  0);
        EXPECT_EQ(dk, u1) << pwLen << "-byte password, 1 iteration";
        ASSERT_EQ(kdf2(&SHA1_Desc, pw.data(), uint16_t(pwLen), salt.data(), uint16_t(salt.size()), 2, dk.data(), 20),
                  0);
        EXPECT_EQ(dk, t2) << pwLen << "-byte password, 2 iterations";
    }
}

TEST(Kdf2, ErrorsReturnACodeAndAZeroKey) {
    THashDesc noDigest = SHA1_Desc;
    noDigest.HDigestlen = 0;
    struct Case {
        PHashDesc desc;
        int32_t iterations;
        int32_t error;
    };
    const Case cases[] = {
        {nullptr, 1000, kdf_err_nohash},
        {&noDigest, 1000, kdf_err_digestlen},
        // A count below 1 would give a key that does not depend on the password.
        {&SHA1_Desc, 0, kdf_err_iterations},
        {&SHA1_Desc, -1, kdf_err_iterations},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> dk(25, 0xEE);
        EXPECT_EQ(kdf2(c.desc, "password", 8, "salt", 4, c.iterations, dk.data(), uint16_t(dk.size())), c.error);
        EXPECT_EQ(dk, std::vector<uint8_t>(25, 0)) << "error " << c.error;
    }
}

// A failure is returned, never fatal: the library lives in other programs.
TEST(PBKDF2, UsesSha1AndReturnsErrors) {
    const auto& c = kRfc6070[3];
    std::vector<uint8_t> dk(25);
    ASSERT_EQ(PBKDF2(c.password.data(), uint16_t(c.password.size()), c.salt.data(), uint16_t(c.salt.size()),
                     c.iterations, dk.data(), 25),
              0);
    EXPECT_EQ(ToHex(dk), c.key);
    EXPECT_EQ(PBKDF2("password", 8, "salt", 4, 0, dk.data(), 25), kdf_err_iterations);
    EXPECT_EQ(dk, std::vector<uint8_t>(25, 0));
}

TEST(TPBKDF2, KeyBytesFromGivenSalt) {
    const auto& c = kRfc6070[3];
    TPBKDF2 gen(c.password, c.iterations, uint32_t(c.salt.size()), c.salt.data());
    gen.Initialize();
    EXPECT_EQ(ToHex(gen.GetKeyBytes(25)), c.key);
    EXPECT_EQ(gen.GetSaltValue(), test::Bytes(c.salt));
    EXPECT_EQ(gen.IterationNumber(), 4096);
    EXPECT_TRUE(gen.GetKeyBytes(0).empty());
}

TEST(TPBKDF2, PasswordsBeyondSixteenBitLengths) {
    // HMAC hashes a key longer than the block, so a 100,000-byte password must
    // give the key of its SHA-1 digest used as the password.
    const std::string password(100000, 'p');
    uint8_t digest[SHA1_DigestLen];
    HashFullXL(&SHA1_Desc, digest, password.data(), uint32_t(password.size()));
    std::vector<uint8_t> expected(66);
    ASSERT_EQ(kdf2(&SHA1_Desc, digest, 20, "0123456789abcdef", 16, 1000, expected.data(), 66), 0);

    TPBKDF2 gen(password, 1000, 16, "0123456789abcdef");
    const TSecureBytes key = gen.GetKeyBytes(66);
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), expected);
}

TEST(TPBKDF2, RandomSaltHasTheLengthAndNeverTheByte255) {
    std::set<std::vector<uint8_t>> salts;
    std::vector<int> seen(256);
    for (int i = 0; i < 128; ++i) {
        TPBKDF2 gen("pw", 1000, 64);
        const auto salt = gen.GetSaltValue();
        ASSERT_EQ(salt.size(), 64u);
        for (uint8_t b : salt) ++seen[b];
        salts.insert(salt);
    }
    EXPECT_EQ(seen[255], 0);
    // 8192 draws from 255 values: every value below 255 turns up.
    EXPECT_EQ(std::count(seen.begin(), seen.begin() + 255, 0), 0);
    EXPECT_EQ(salts.size(), 128u);
}

TEST(TPBKDF2, RejectsBadArguments) {
    EXPECT_THROW(TPBKDF2("pw", 0, 16), std::invalid_argument);
    EXPECT_THROW(TPBKDF2("pw", -5, 16, "0123456789abcdef"), std::invalid_argument);
    EXPECT_THROW(TPBKDF2("pw", 1000, 16, nullptr), std::invalid_argument);
    EXPECT_NO_THROW(TPBKDF2("pw", 1000, 0, nullptr));
}

}  // namespace
}  // namespace za
