// Encrypted entries: the traditional key schedule and header check, the AES
// transform, and extraction of encrypted archives built in memory and written
// by other tools (zip, 7z, bsdtar).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/AesTransform.h"
#include "archive/Archiver.h"
#include "archive/KeyBatch.h"
#include "archive/ZipCrypto.h"
#include "crypto/ZAPBKDF_2.h"
#include "crypto/ZApb_kdf.h"
#include "platform/Exceptions.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "support/EngineTest.h"
#include "support/ZipEncrypt.h"

using namespace za;
using namespace zt;
namespace fs = std::filesystem;

namespace {

// Deterministic filler from a linear congruential generator, so equal (n, seed) give equal bytes;
// callers pass distinct seeds to get distinct contents, such as salts of each strength or the
// fourteen entries below.
Bytes Pattern(size_t n, uint32_t seed = 99) {
    Bytes b(n);
    for (auto& c : b) {
        seed = seed * 1103515245u + 12345u;
        // When bits 16 and up of the state are a multiple of five the byte comes raw from the
        // state; otherwise it is one of the seven letters 'a' to 'g'. Deflate gets something to
        // compress, and arbitrary byte values still occur.
        c = static_cast<uint8_t>((seed >> 16) % 5 == 0 ? seed >> 8 : 'a' + (seed >> 20) % 7);
    }
    return b;
}

// ---------------------------------------------------------------- traditional

TEST(TraditionalCipher, PasswordBytesDriveTheKeySchedule) {
    // Keys after feeding the password, worked out independently of this code.
    struct Case {
        // Fed byte by byte to ZipUpdateKeys from the fixed starting keys; the empty password shows
        // that no input leaves those starting keys unchanged.
        std::string password;
        TZipKey keys;
        // Expected ZipDecryptByte output after the password; zero marks a case whose stream byte
        // is not checked.
        uint8_t streamByte;
    } cases[] = {
        {"", {0x12345678, 0x23456789, 0x34567890}, 0},
        {"password", {0xEA9B4E4D, 0xBA789085, 0x5FF8707D}, 0xEE},
        {"\xE1\x72\xFC\x80", {0xE22EEF3C, 0x26C80B96, 0xA2ACA4F6}, 0},  // bytes above 127 go in as they are
    };
    for (const Case& c : cases) {
        // Every case restarts from the three standard initial key values, so no state carries over
        // between passwords.
        TZipKey key = {0x12345678, 0x23456789, 0x34567890};
        // The cast to uint8_t keeps chars above 127 from sign-extending before they go into the
        // key schedule.
        for (const char ch : c.password) ZipUpdateKeys(static_cast<uint8_t>(ch), key);
        EXPECT_EQ(key, c.keys) << c.password.size() << "-byte password";
        if (c.streamByte) {
            // ZipDecryptByte only reads the keys; the assertion after it confirms they are not
            // advanced.
            EXPECT_EQ(ZipDecryptByte(key), c.streamByte);
            EXPECT_EQ(key, c.keys) << "the stream byte leaves the keys alone";
        }
    }
}

TEST(TraditionalCipher, HeaderThenDataInAnyPieces) {
    // 5000 bytes, matching the piece sizes below, which also sum to 5000.
    const Bytes plain = Pattern(5000);
    const std::string password = "s\xF6t\xE9t";
    // 0xA7 becomes the last of the 12 header bytes, so it can be read back once the header is
    // decrypted.
    const Bytes cipher = TraditionalEncrypt(plain, password, 0xA7);

    TZipKeyHeader header;
    // The first 12 cipher bytes are the encryption header; ZipKeyInit decrypts them in place,
    // which is why header[11] equals 0xA7 afterwards.
    std::copy_n(cipher.begin(), 12, header.begin());
    TZipKey key;
    ZipKeyInit(password, key, header);
    EXPECT_EQ(header[11], 0xA7);
    // TZipKey holds 32-bit key values in 64-bit slots; a bit above 31 would mean the update
    // arithmetic spilled past 32 bits.
    for (const int64_t slot : key) EXPECT_EQ(slot >> 32, 0) << "upper halves stay zero";

    Bytes whole(cipher.begin() + 12, cipher.end());
    // A copy, so the whole-buffer pass and the piecewise pass each start from the keys as they
    // stand right after the header.
    TZipKey wholeKey = key;
    ZipDecryptBuffer(whole.data(), static_cast<uint32_t>(whole.size()), wholeKey);
    EXPECT_EQ(whole, plain);

    Bytes pieces(cipher.begin() + 12, cipher.end());
    size_t at = 0;
    // 1 + 7 + 0 + 4000 + 992 = 5000: odd splits plus an empty one, showing that the cipher state
    // carries across calls and that a zero length changes nothing.
    for (const size_t n : {size_t{1}, size_t{7}, size_t{0}, size_t{4000}, size_t{992}}) {
        ZipDecryptBuffer(pieces.data() + at, static_cast<uint32_t>(n), key);
        at += n;
    }
    EXPECT_EQ(pieces, plain);
    // Both routes end with identical keys, so splitting leaves no trace in the state.
    EXPECT_EQ(key, wholeKey);
}

TEST(TraditionalCipher, CheckByteIsTheTimeWithADescriptorElseTheCrc) {
    // Written as an OR so the high byte 0x5D stands apart; the full CRC is 0x5DB0F92E.
    const uint32_t crc = 0x5D000000u | 0x00B0F92Eu;
    // High byte 0x6A differs from the CRC's 0x5D, so each case shows which source the check used.
    const uint16_t time = 0x6A21;
    struct Case {
        uint16_t flags;
        // The value TraditionalEncrypt puts in header byte 11, the byte the check compares.
        uint8_t written;
        bool passes;
    } cases[] = {
        {0x0000, 0x5D, true},                         // CRC high byte
        {0x0001, 0x5D, true},  {0x0009, 0x6A, true},  // data descriptor: time high byte
        {0x0009, 0x5D, false},                        // the CRC no longer counts
        {0x0001, 0x6A, false},
    };
    // A bare archiver is enough here, because ZipInitPassword works only on the stream and the
    // arguments it is given.
    TZipArchiver arc(nullptr);
    for (const Case& c : cases) {
        TMemoryStream stream(TraditionalEncrypt(ToBytes("data"), "pw", c.written));
        TZipKey key;
        // Flags 0x0009 set bit 3, so the check byte is the time's high byte 0x6A; with only bit 0
        // set it is the CRC's high byte 0x5D.
        EXPECT_EQ(arc.ZipInitPassword(stream, "pw", key, crc, time, c.flags), c.passes)
            << "flags " << c.flags << ", check byte " << int(c.written);
        // Exactly the 12 header bytes are consumed, whether the check passes or fails.
        EXPECT_EQ(stream.Position(), 12);
        if (c.passes) {
            Bytes rest(4);
            stream.ReadBuffer(rest.data(), 4);
            // The keys from a passing check go straight into the data with no further setup.
            ZipDecryptBuffer(rest.data(), 4, key);
            EXPECT_EQ(rest, ToBytes("data")) << "keys stand at the first data byte";
        }
    }
    TMemoryStream wrong(TraditionalEncrypt(ToBytes("data"), "pw", 0x5D));
    TZipKey key;
    EXPECT_FALSE(arc.ZipInitPassword(wrong, "pw2", key, crc, time, 0));

    // 11 bytes is one short of the 12-byte header; the short read raises EReadError instead of
    // returning false.
    TMemoryStream cut(Bytes(11, 0));
    EXPECT_THROW(arc.ZipInitPassword(cut, "pw", key, crc, time, 0), EReadError);
}

// ---------------------------------------------------------------- AES transform

Bytes AesSalt(int strength) { return Pattern(static_cast<size_t>(strength) / 16, 7u + strength); }

// Runs the reading sequence of one entry over AES data: start block and
// password check, the data in the given pieces, then the code. Returns the
// plain bytes; *corrupted tells the verdict.
Bytes AesDecrypt(TZACryptoTransform& t, const Bytes& stored, const std::string& password,
                 const std::vector<size_t>& pieces, bool* corrupted, bool* passed = nullptr) {
    // Each call below matches a step in reading one entry: Initialize, GenerateKey, start block,
    // CheckPassword, data, end block, then the verdict.
    TMemoryStream stream(stored);
    TDirItem item;
    t.Initialize(Decryption, item);
    t.GenerateKey(password);
    t.LoadFileStorageStartBlock(stream, 0);
    const bool ok = t.CheckPassword(password, item);
    if (passed) *passed = ok;
    // Whatever remains after salt, verifier and the 10-byte code; for a cut input it can drop
    // below zero, hence the clamp to 0.
    const int64_t dataSize =
        static_cast<int64_t>(stored.size()) - t.GetFileStorageStartBlockSize() - t.GetFileStorageEndBlockSize();
    Bytes data(static_cast<size_t>(std::max<int64_t>(dataSize, 0)));
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    size_t at = 0;
    for (const size_t n : pieces) {
        // Clamped to what is left, so piece lists longer than the data stop at its end; 200003
        // bytes against pieces summing to 135585 leaves 64418 for the final call.
        const size_t take = std::min(n, data.size() - at);
        EXPECT_EQ(t.DecryptBuffer(data.data() + at, 0, static_cast<int32_t>(take), data.data() + at, 0),
                  static_cast<int32_t>(take));
        at += take;
    }
    // Decrypts whatever the pieces did not cover, possibly nothing, so the end block is then read
    // from the right offset.
    t.DecryptBuffer(data.data() + at, 0, static_cast<int32_t>(data.size() - at), data.data() + at, 0);
    t.LoadFileStorageEndBlock(stream, 0);
    *corrupted = t.IsDirItemCorrupted(item, 0);
    return data;
}

TEST(AesTransform, OverheadPerStrength) {
    // The salt is strength/16 bytes, plus a 2-byte verifier and a 10-byte code: 8+2+10 = 20,
    // 12+2+10 = 24, 16+2+10 = 28.
    for (const auto& [strength, overhead] : {std::pair{128, 20u}, {192, 24u}, {256, 28u}}) {
        auto t = CreateAESCryptoTransform(strength, 2, 8);
        EXPECT_EQ(t->GetFileStorageStartBlockSize() + t->GetFileStorageEndBlockSize(), overhead) << strength;
        EXPECT_EQ(t->GetFileStorageEndBlockSize(), 10u);
    }
    // Only 128, 192 and 256 are accepted; each of these other values throws at construction.
    for (const int bad : {0, 64, 100, 512}) EXPECT_THROW(CreateAESCryptoTransform(bad, 2, 8), std::invalid_argument);
}

TEST(AesTransform, DecryptsAndAuthenticatesInAnyPieces) {
    // An odd size, so the last 16-byte block is partial.
    const Bytes plain = Pattern(200003);
    for (const int strength : {128, 192, 256}) {
        const Bytes stored = AesEncrypt(plain, "Secret", strength, AesSalt(strength));
        // The empty list decrypts everything in one call; the other mixes sizes that straddle
        // 16-byte blocks (1, 15, 17) with large ones, so the counter state must continue
        // mid-block.
        for (const auto& pieces : {std::vector<size_t>{}, std::vector<size_t>{1, 15, 16, 17, 65536, 70000}}) {
            auto t = CreateAESCryptoTransform(strength, 2, 8);
            bool corrupted = true, passed = false;
            EXPECT_EQ(AesDecrypt(*t, stored, "Secret", pieces, &corrupted, &passed), plain) << strength;
            EXPECT_TRUE(passed);
            EXPECT_FALSE(corrupted) << strength;
        }
    }
}

TEST(AesTransform, EntryWithoutDataAuthenticates) {
    for (const int strength : {128, 192, 256}) {
        const Bytes stored = AesEncrypt({}, "pw", strength, AesSalt(strength));
        // With no data, the stored entry is just salt, verifier and the 10-byte code, and that
        // code still has to verify.
        ASSERT_EQ(stored.size(), AesStartBlockSize(strength) + kAesCodeSize);
        auto t = CreateAESCryptoTransform(strength, 2, 0);
        bool corrupted = true;
        EXPECT_TRUE(AesDecrypt(*t, stored, "pw", {}, &corrupted).empty());
        EXPECT_FALSE(corrupted) << strength;
    }
}

TEST(AesTransform, WrongPasswordFailsTheCheckUntilANewKeyIsMade) {
    const Bytes plain = Pattern(1000);
    const Bytes stored = AesEncrypt(plain, "right", 256, AesSalt(256));
    TMemoryStream stream(stored);
    TDirItem item;
    auto t = CreateAESCryptoTransform(256, 2, 8);
    t->Initialize(Decryption, item);
    // No start block and no key exist yet, so there is no verifier to match and even the right
    // password fails.
    EXPECT_FALSE(t->CheckPassword("right", item)) << "nothing loaded yet";
    t->GenerateKey("wrong");
    t->LoadFileStorageStartBlock(stream, 0);
    EXPECT_FALSE(t->CheckPassword("wrong", item));
    // The engine's loop: a new password from the event, new keys, the start
    // block again.
    t->GenerateKey("right");
    // The start block is read again from the beginning after new keys are made, since the verifier
    // comparison needs both.
    stream.SetPosition(0);
    t->LoadFileStorageStartBlock(stream, 0);
    EXPECT_TRUE(t->CheckPassword("right", item));
    // GetPassword reports the password that passed the check.
    EXPECT_EQ(t->GetPassword(), "right");
    Bytes data(plain.size());
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    t->DecryptBuffer(data.data(), 0, static_cast<int32_t>(data.size()), data.data(), 0);
    EXPECT_EQ(data, plain);
    t->LoadFileStorageEndBlock(stream, 0);
    EXPECT_FALSE(t->IsDirItemCorrupted(item, 0));
}

TEST(AesTransform, PasswordThatPassesBringsItsOwnKeys) {
    // A check with a password other than the one the keys came from must not
    // leave the other password's keys in place.
    const Bytes plain = Pattern(3000);
    const Bytes stored = AesEncrypt(plain, "right", 128, AesSalt(128));
    auto t = CreateAESCryptoTransform(128, 2, 8);
    bool corrupted = true;
    TMemoryStream stream(stored);
    TDirItem item;
    t->Initialize(Decryption, item);
    t->GenerateKey("wrong");
    t->LoadFileStorageStartBlock(stream, 0);
    // The keys came from "wrong", yet checking "right" passes and the data then decrypts to the
    // plain bytes, so a passing check puts keys for its own password in place.
    ASSERT_TRUE(t->CheckPassword("right", item));
    Bytes data(plain.size());
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    t->DecryptBuffer(data.data(), 0, static_cast<int32_t>(data.size()), data.data(), 0);
    EXPECT_EQ(data, plain);
    t->LoadFileStorageEndBlock(stream, 0);
    corrupted = t->IsDirItemCorrupted(item, 0);
    EXPECT_FALSE(corrupted);
}

TEST(AesTransform, TamperedDataOrCodeFails) {
    const Bytes plain = Pattern(4000);
    const Bytes good = AesEncrypt(plain, "pw", 192, AesSalt(192));
    // For 192 bits the data starts after a 12-byte salt and a 2-byte verifier, at offset 14.
    const size_t dataStart = AesStartBlockSize(192);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    } cases[] = {
        {"first data byte", [&](Bytes& b) { b[dataStart] ^= 0x01; }},
        {"last data byte", [&](Bytes& b) { b[b.size() - kAesCodeSize - 1] ^= 0x80; }},
        {"code byte", [&](Bytes& b) { b[b.size() - 1] ^= 0x10; }},
        {"code cut short", [&](Bytes& b) { b.resize(b.size() - 3); }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so the damage does not build up across cases.
        Bytes b = good;
        c.damage(b);
        auto t = CreateAESCryptoTransform(192, 2, 8);
        bool corrupted = false, passed = false;
        std::vector<size_t> pieces;
        AesDecrypt(*t, b, "pw", pieces, &corrupted, &passed);
        EXPECT_TRUE(passed) << c.what << ": the verifier is untouched";
        EXPECT_TRUE(corrupted) << c.what;
    }
    // Without keys there is nothing to authenticate against.
    auto t = CreateAESCryptoTransform(128, 2, 8);
    // A transform that was never initialized reports corruption, and decrypting with it throws
    // ECipherException.
    EXPECT_TRUE(t->IsDirItemCorrupted(TDirItem{}, 0));
    Bytes b(16);
    EXPECT_THROW(t->DecryptBuffer(b.data(), 0, 16, b.data(), 0), ECipherException);
}

TEST(AesTransform, WritingSideProducesWhatTheReaderAccepts) {
    const Bytes plain = Pattern(50000);
    // Arguments 2 and 8 reappear in the extra block below as the vendor version and the
    // compression method.
    TAESCryptoTransform w(256, 2, 8);
    TDirItem item;
    w.Initialize(Encryption, item);
    w.GenerateKey("pw");
    Bytes stored = w.GetFileStorageStartBlock();
    // A 16-byte salt plus a 2-byte verifier for 256 bits.
    ASSERT_EQ(stored.size(), 18u);
    Bytes data = plain;
    // Encrypts in place, so data then holds the ciphertext that sits between the start block and
    // the code.
    w.EncryptBuffer(data.data(), 0, static_cast<int32_t>(data.size()), data.data(), 0);
    Append(stored, data);
    Append(stored, w.GetFileStorageEndBlock());
    const TZAExtraFieldDataBlock extra = w.GetExtraFieldData();
    EXPECT_EQ(extra.headerID, 0x9901);
    ASSERT_EQ(extra.dataSize, 7);
    // AES extra block: vendor version 2 in two little-endian bytes, vendor "AE", strength 3 for
    // 256 bits, then method 8 in two bytes.
    EXPECT_EQ(Bytes(extra.pData.get(), extra.pData.get() + 7), (Bytes{2, 0, 'A', 'E', 3, 8, 0}));

    TAESCryptoTransform r(256, 2, 8);
    bool corrupted = true;
    // A second transform, sharing no state with the first, reads back what the first wrote.
    EXPECT_EQ(AesDecrypt(r, stored, "pw", {}, &corrupted), plain);
    EXPECT_FALSE(corrupted);
}

// ---------------------------------------------------------------- extraction

struct Outcome {
    std::vector<std::string> asked;                     // entry names the password event was raised for
    std::vector<std::pair<std::string, int>> failures;  // entry name, native error
};

// Extracts (or tests) every entry. The password event answers from answers
// in turn and skips the entry once they run out; failures are ignored and
// recorded.
Outcome ExtractAll(TZABaseArchiver& arc, const TempDir& out, std::vector<std::string> answers = {}, bool test = false) {
    Outcome o;
    size_t next = 0;
    // Answers are handed out in order; once they run out, skip is set and the entry is passed
    // over.
    arc.OnPassword = [&](TZABaseArchiver&, const std::u16string& name, std::string& password, bool& skip) {
        o.asked.push_back(U8(name));
        if (next < answers.size()) password = answers[next++];
        else skip = true;
    };
    arc.OnProcessFileFailure = [&](TZABaseArchiver&, const std::u16string& name, TZAProcessOperation, int32_t native,
                                   int32_t, const std::u16string&, TZAAction& action) {
        o.failures.emplace_back(U8(name), native);
        // fxaIgnore lets processing go on to the next entry once the failure is recorded.
        action = fxaIgnore;
    };
    arc.SetBaseDir(out.u16());
    // test selects TestFiles instead of ExtractFiles; both use the handlers set above.
    if (test) arc.TestFiles(u"*.*", 63, u"");
    else arc.ExtractFiles(u"*.*", 63, u"");
    return o;
}

// Every file below root by relative path ('/' separated).
std::map<std::string, Bytes> Tree(const fs::path& root) {
    std::map<std::string, Bytes> files;
    // std::map sorts by path, so two trees compare equal whatever the directory iteration order;
    // generic_u16string gives '/' separators on every platform.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[U8(fs::relative(e.path(), root).generic_u16string())] = ReadFile(e.path());
    return files;
}

using Failures = std::vector<std::pair<std::string, int>>;

TEST(EncryptedExtract, EveryKindWithTheRightPassword) {
    // A password with a byte above 127 and a space in it.
    const std::string pw = "Pass\xE9 word";
    const Bytes text = Pattern(70000), big = Pattern(1500000, 5), small = ToBytes("tiny");
    ZipBuilder zb;
    zb.Add(TraditionalEntry("trad-stored", text, 0, pw));
    zb.Add(TraditionalEntry("trad-deflated", text, 8, pw));
    zb.Add(TraditionalEntry("trad-descriptor", text, 8, pw, true));
    zb.Add(TraditionalEntry("trad-big", big, 0, pw));  // more than one read block
    zb.Add(TraditionalEntry("trad-empty", {}, 0, pw));
    zb.Add(AesEntry("aes128", text, 8, pw, 128));
    zb.Add(AesEntry("aes192", text, 8, pw, 192));
    zb.Add(AesEntry("aes256", text, 0, pw, 256));
    zb.Add(AesEntry("aes256-big", big, 0, pw, 256));
    // The trailing 1 selects vendor version 1 (AE-1); the other AES entries use the default.
    zb.Add(AesEntry("aes-ae1", small, 8, pw, 128, 1));
    zb.Add(AesEntry("aes-empty", {}, 0, pw, 256));
    zb.AddFile("plain", "not encrypted");
    TempDir dir, out;
    auto arc = OpenBytes(dir, zb.Build());
    // One password set up front serves every encrypted entry, so no prompt is expected.
    arc->SetPassword(pw);
    const Outcome o = ExtractAll(*arc, out);
    EXPECT_TRUE(o.asked.empty());
    EXPECT_EQ(o.failures, Failures{});
    const std::map<std::string, Bytes> expected = {
        {"trad-stored", text}, {"trad-deflated", text}, {"trad-descriptor", text}, {"trad-big", big},
        {"trad-empty", {}},    {"aes128", text},        {"aes192", text},          {"aes256", text},
        {"aes256-big", big},   {"aes-ae1", small},      {"aes-empty", {}},         {"plain", ToBytes("not encrypted")}};
    EXPECT_TRUE(Tree(out.path()) == expected);

    TempDir none;
    // The same archiver then tests every entry; testing must raise no prompt and no failure
    // either.
    const Outcome t = ExtractAll(*arc, none, {}, true);
    EXPECT_TRUE(t.asked.empty());
    EXPECT_EQ(t.failures, Failures{});
}

TEST(EncryptedExtract, WrongPasswordAsksAgainAndTheAnswerServesLaterEntries) {
    for (const bool aes : {false, true}) {
        SCOPED_TRACE(aes ? "AES" : "traditional");
        auto entry = [&](const std::string& name, const Bytes& data) {
            return aes ? AesEntry(name, data, 8, "right", 256) : TraditionalEntry(name, data, 8, "right");
        };
        ZipBuilder zb;
        zb.Add(entry("first", ToBytes("one")));
        zb.Add(entry("second", ToBytes("two")));
        TempDir dir, out;
        auto arc = OpenBytes(dir, zb.Build());
        arc->SetPassword("wrong");
        // Starts from "wrong": the first prompt gets "still wrong", which also fails, and the
        // second gets "right".
        const Outcome o = ExtractAll(*arc, out, {"still wrong", "right"});
        // Both prompts name "first"; "second" is never asked about, because the accepted answer
        // becomes the archive's password, as the Password check shows.
        EXPECT_EQ(o.asked, (std::vector<std::string>{"first", "first"}));
        EXPECT_EQ(o.failures, Failures{});
        EXPECT_EQ(arc->Password(), "right");
        EXPECT_TRUE(Tree(out.path()) ==
                    (std::map<std::string, Bytes>{{"first", ToBytes("one")}, {"second", ToBytes("two")}}));
    }
}

// AES keys are derived a few at a time with those of the entries ahead; the
// entries between them (other strengths, plain, traditional, another
// password, a folder) and a password that changes half way leave every
// entry with its own key, and the prompts come as they would one by one.
TEST(EncryptedExtract, KeysDerivedAheadServeTheirEntriesWhateverComesBetween) {
    ZipBuilder zb;
    std::map<std::string, Bytes> expected;
    // f3 is AES-128 under "first", f5 is unencrypted and f6 traditional under "first"; the rest
    // are AES-256, stored for odd i and deflated for even i, under "first" up to f8 and "second"
    // from f9.
    for (int i = 0; i < 14; ++i) {
        const std::string name = "f" + std::to_string(i);
        const Bytes data = Pattern(100 + 37 * i, i);
        expected[name] = data;
        if (i == 3) zb.Add(AesEntry(name, data, 8, "first", 128));
        else if (i == 5) zb.AddFile(name, std::string(data.begin(), data.end()));
        else if (i == 6) zb.Add(TraditionalEntry(name, data, 8, "first"));
        else zb.Add(AesEntry(name, data, i % 2 ? 0 : 8, i < 9 ? "first" : "second", 256));
    }
    TempDir dir, out;
    auto arc = OpenBytes(dir, zb.Build());
    arc->SetPassword("first");
    // A single answer: the prompt at f9 gets "second", which then serves f10 to f13 as well.
    const Outcome o = ExtractAll(*arc, out, {"second"});
    EXPECT_EQ(o.asked, std::vector<std::string>{"f9"});
    EXPECT_EQ(o.failures, Failures{});
    EXPECT_TRUE(Tree(out.path()) == expected);
}

// The keys kept are those derived one by one, and serve only their own
// salt and password.
TEST(KeyBatch, KeepsTheKeysOfTheSaltsAheadForTheirOwnPassword) {
    // Three 16-byte salts; the batch is asked about one and offered the others as the entries
    // ahead.
    const std::vector<std::vector<uint8_t>> salts = {Pattern(16, 1), Pattern(16, 2), Pattern(16, 3)};
    auto alone = [](const std::string& pw, const std::vector<uint8_t>& salt) {
        // Reference key derived on its own: 1000 iterations, a 16-byte salt, 66 bytes, i.e. two
        // 32-byte AES-256 keys plus the 2-byte verifier.
        return TPBKDF2(pw, 1000, 16, salt.data()).GetKeyBytes(66);
    };
    TZAKeyBatch batch;
    // Supplies up to max salts that follow the current one; saltLen must be 16.
    batch.SetAhead([&](uint32_t saltLen, size_t max, std::vector<std::vector<uint8_t>>& into) {
        EXPECT_EQ(saltLen, 16u);
        for (size_t k = 1; k < salts.size() && k <= max; ++k) into.push_back(salts[k]);
    });
    EXPECT_TRUE(batch.Derive("pw", salts[0], 1000, 66, nullptr) == alone("pw", salts[0]));
    const size_t kept = batch.Kept();
    // Two salts lie ahead, but one batch derives at most kdf2SHA1Batch(66) keys, including the one
    // asked for, so at most that many minus one are kept.
    EXPECT_EQ(kept, std::min<size_t>(2, kdf2SHA1Batch(66) - 1));
    EXPECT_TRUE(batch.Derive("pw", salts[2], 1000, 66, nullptr) == alone("pw", salts[2]));
    // salts[1] was derived ahead for "pw"; asking with "other" must derive afresh rather than
    // reuse that key.
    EXPECT_TRUE(batch.Derive("other", salts[1], 1000, 66, nullptr) == alone("other", salts[1]));
    // Without an ahead callback the batch derives only what is asked, and Kept drops to zero.
    batch.SetAhead(nullptr);
    EXPECT_TRUE(batch.Derive("pw", salts[1], 1000, 66, nullptr) == alone("pw", salts[1]));
    EXPECT_EQ(batch.Kept(), 0u);
}

// The prompt service of a terminal whose user closes the password dialog.
class CancellingPrompts : public TZAPromptService {
public:
    // Any confirmation during extraction is a test failure; mrNone is returned only so the call
    // can complete.
    TZAModalResult ConfirmDialog(const std::u16string&, TZAMsgDlgButtons) override {
        ADD_FAILURE() << "no confirmation expected";
        return mrNone;
    }
    // Records each caption, writes a value into the out parameter and returns false, as a
    // cancelled dialog does.
    bool PasswordInputQuery(const std::string& caption, const std::string&, std::string& value) override {
        captions.push_back(caption);
        value = "typed but cancelled";
        return false;
    }
    std::vector<std::string> captions;
};

TEST(EncryptedExtract, CancellingSkipsWithoutAnError) {
    ZipBuilder zb;
    zb.Add(TraditionalEntry("trad", ToBytes("secret one"), 8, "pw"));
    zb.Add(AesEntry("aes", ToBytes("secret two"), 8, "pw", 128));
    zb.AddFile("plain", "visible");
    TempDir dir, out;
    auto arc = OpenBytes(dir, zb.Build());
    arc->SetPassword("not it");
    // Cancelling must skip the entry rather than fail it, so any failure report is a test failure.
    arc->OnProcessFileFailure = [](TZABaseArchiver&, const std::u16string& name, TZAProcessOperation, int32_t native,
                                   int32_t, const std::u16string&, TZAAction& action) {
        ADD_FAILURE() << U8(name) << " failed with " << native;
        action = fxaIgnore;
    };
    // No password handler: the default event asks through the prompt service.
    CancellingPrompts prompts;
    // The service is global; the previous one is restored right after extraction.
    TZAPromptService* previous = SetPromptService(&prompts);
    arc->SetBaseDir(out.u16());
    arc->ExtractFiles(u"*.*", 63, u"");
    SetPromptService(previous);
    // One prompt per encrypted entry, in archive order: cancelling the first still leaves the
    // second to be asked about.
    EXPECT_EQ(prompts.captions, (std::vector<std::string>{"Password for \"trad\"", "Password for \"aes\""}));
    // The text written by the cancelled dialog is not taken as the archive password.
    EXPECT_EQ(arc->Password(), "not it");
    EXPECT_TRUE(Tree(out.path()) == (std::map<std::string, Bytes>{{"plain", ToBytes("visible")}}));
}

// A wrong password whose traditional check byte happens to match the header
// (about one password in 256 does).
std::string LuckyWrongPassword(const Bytes& encrypted, const std::string& right) {
    TZipKey key;
    TZipKeyHeader good;
    std::copy_n(encrypted.begin(), 12, good.begin());
    // Decrypts a copy of the header with the right password to learn its true check byte, left in
    // good[11].
    ZipKeyInit(right, key, good);
    for (int i = 0;; ++i) {
        const std::string candidate = "guess" + std::to_string(i);
        TZipKeyHeader header;
        // ZipKeyInit decrypts the header in place, so each candidate gets a fresh copy of the 12
        // encrypted bytes.
        std::copy_n(encrypted.begin(), 12, header.begin());
        ZipKeyInit(candidate, key, header);
        // Only the check byte is compared; the first candidate whose decrypted byte 11 matches is
        // returned.
        if (header[11] == good[11]) return candidate;
    }
}

TEST(EncryptedExtract, DataThatFailsAuthenticationIsNeverHandedOut) {
    const Bytes plain = Pattern(30000);
    // AES with one encrypted byte flipped: the verifier still passes.
    EntryDef flipped = AesEntry("aes-flipped", plain, 0, "pw", 256);
    (*flipped.rawCompressed)[AesStartBlockSize(256) + 500] ^= 0x04;
    // Traditional, stored: a wrong password that passes the one-byte check
    // decrypts to garbage, which only the CRC-32 catches.
    EntryDef lucky = TraditionalEntry("trad-lucky", plain, 0, "pw");
    // Worked out from the stored bytes, so it fits whatever header TraditionalEntry produced.
    const std::string wrong = LuckyWrongPassword(*lucky.rawCompressed, "pw");
    struct Case {
        EntryDef entry;
        std::string password;
    } cases[] = {{flipped, "pw"}, {lucky, wrong}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        // An unencrypted entry after the damaged one shows that processing carries on past the
        // failure.
        const Bytes archive = ZipBuilder().Add(c.entry).AddFile("after", "fine").Build();
        // Extraction and testing must each report the damaged entry.
        for (const bool test : {false, true}) {
            TempDir dir, out;
            auto arc = OpenBytes(dir, archive);
            arc->SetPassword(c.password);
            const Outcome o = ExtractAll(*arc, out, {}, test);
            EXPECT_TRUE(o.asked.empty()) << "the password check passed";
            EXPECT_EQ(o.failures, (Failures{{c.entry.name, 8}}));
            if (!test) {
                EXPECT_TRUE(Tree(out.path()) == (std::map<std::string, Bytes>{{"after", ToBytes("fine")}}))
                    << "no file, not even a partial one";
            }
        }
        // Unless corrupted files are asked for.
        TempDir dir, out;
        auto arc = OpenBytes(dir, archive);
        arc->SetPassword(c.password);
        // With corrupted files allowed, the same data is written out: full length, wrong bytes,
        // and no failure reported.
        arc->SetExtractCorruptedFiles(true);
        const Outcome o = ExtractAll(*arc, out);
        EXPECT_EQ(o.failures, Failures{});
        const auto tree = Tree(out.path());
        ASSERT_EQ(tree.count(c.entry.name), 1u);
        // Both cases are stored without compression, so the damage changes bytes but not length.
        EXPECT_EQ(tree.at(c.entry.name).size(), plain.size());
        EXPECT_NE(tree.at(c.entry.name), plain);
    }
}

TEST(EncryptedExtract, AesEntriesAreCheckedByCodeAndByTheirOwnCrc) {
    // AE-1 keeps the real CRC-32 beside the authentication code: both must
    // hold. AE-2 stores none, by design. A block of another vendor is not
    // understood.
    const Bytes data = ToBytes("checked by its code");
    struct Case {
        const char* name;
        uint16_t vendorVersion;
        std::optional<uint32_t> centralCrc;
        const char* vendor;
        bool extracts;
    };
    const Case cases[] = {
        {"ae1", 1, std::nullopt, "AE", true}, {"ae1-crc-lie", 1, 0xDEADBEEF, "AE", false},
        {"ae2-zero-crc", 2, 0, "AE", true},   {"ae2-crc-lie", 2, 0xDEADBEEF, "AE", true},
        {"other-vendor", 2, 0, "XY", false},
    };
    for (const Case& c : cases) {
        EntryDef e = AesEntry(c.name, data, 8, "pw", 192, c.vendorVersion);
        if (c.centralCrc) e.centralCrc = *c.centralCrc;
        // The vendor id is overwritten in both the local and the central copy of the block, so the
        // two agree.
        for (Bytes* extra : {&e.localExtra, &e.centralExtra}) {
            (*extra)[6] = static_cast<uint8_t>(c.vendor[0]);  // after the block's id, size and version
            (*extra)[7] = static_cast<uint8_t>(c.vendor[1]);
        }
        TempDir dir, out;
        auto arc = OpenBytes(dir, ZipBuilder().Add(e).Build());
        arc->SetPassword("pw");
        const Outcome o = ExtractAll(*arc, out);
        // AE-1 fails on a false CRC, AE-2 ignores the CRC, and an unknown vendor fails even with a
        // zero CRC.
        if (c.extracts) {
            EXPECT_EQ(o.failures, Failures{}) << c.name;
            EXPECT_TRUE(Tree(out.path()) == (std::map<std::string, Bytes>{{c.name, data}})) << c.name;
        } else {
            EXPECT_EQ(o.failures, (Failures{{c.name, 8}})) << c.name;
            EXPECT_TRUE(Tree(out.path()).empty()) << c.name;
        }
    }
}

TEST(EncryptedExtract, ImpossibleSizesAndStrengthsFailBeforeReading) {
    auto withSize = [](std::string name, size_t size, std::optional<uint8_t> strength) {
        EntryDef e;
        e.name = std::move(name);
        e.data = ToBytes("whatever");
        e.flags = 1;
        // The stored size is set directly; data is never encrypted into it.
        e.rawCompressed = Bytes(size, 0x5A);
        if (strength) {
            // Method 99 and extract version 51 mark the entry as AES; the strength travels in the
            // extra block.
            e.method = 99;
            e.extractVersion = 51;
            e.localExtra = e.centralExtra = AesExtra(*strength, 0);
        }
        return e;
    };
    auto withStrength = [](std::string name, uint8_t strength) {
        EntryDef e = AesEntry(std::move(name), ToBytes("whatever"), 0, "pw", 128);
        e.localExtra = e.centralExtra = AesExtra(strength, 0);
        return e;
    };
    ZipBuilder zb;
    // Each size is one byte below the minimum: 12 for the traditional header, and salt + verifier
    // + code of 20, 24 and 28 for strengths 1, 2 and 3.
    zb.Add(withSize("trad-11", 11, {}));
    zb.Add(withSize("aes128-19", 19, 1));
    zb.Add(withSize("aes192-23", 23, 2));
    zb.Add(withSize("aes256-27", 27, 3));
    // Strength codes 0 and 4 lie outside 1 to 3, so no salt length exists for them.
    zb.Add(withStrength("strength-0", 0));
    zb.Add(withStrength("strength-4", 4));
    TempDir dir, out;
    auto arc = OpenBytes(dir, zb.Build());
    arc->SetPassword("pw");
    // An answer is offered but never used, since every entry fails on size or strength first.
    const Outcome o = ExtractAll(*arc, out, {"pw"});
    EXPECT_TRUE(o.asked.empty()) << "no header was read, so no password was checked";
    EXPECT_EQ(o.failures, (Failures{{"trad-11", 8},
                                    {"aes128-19", 8},
                                    {"aes192-23", 8},
                                    {"aes256-27", 8},
                                    {"strength-0", 8},
                                    {"strength-4", 8}}));
    EXPECT_TRUE(Tree(out.path()).empty());
}

// ---------------------------------------------------------------- other tools

// The encrypted fixtures: enc_NAME.zip with enc_NAME.pw and enc_NAME.expected/.
std::vector<std::string> EncryptedFixtures() {
    std::vector<std::string> names;
    const fs::path dir = FixtureDir();
    // An unset or missing directory yields an empty list, which the tests turn into a skip.
    if (dir.empty() || !fs::is_directory(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string file = U8(e.path().filename().u16string());
        // rfind at position 0 tests for the "enc_" prefix; the 4 characters cut off are ".zip".
        if (file.rfind("enc_", 0) == 0 && e.path().extension() == ".zip")
            names.push_back(file.substr(0, file.size() - 4));
    }
    // directory_iterator has no set order; sorting keeps the run order and traces stable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string FixturePassword(const std::string& name) {
    const Bytes b = ReadFile(FixtureDir() / PathFromU8(name + ".pw"));
    return std::string(b.begin(), b.end());
}

std::unique_ptr<TZipArchiver> OpenFixture(const TempDir& dir, const std::string& name) {
    return OpenBytes(dir, ReadFile(FixtureDir() / PathFromU8(name + ".zip")));
}

TEST(EncryptedFixtures, ExtractToTheBytesOtherToolsProduce) {
    const std::vector<std::string> names = EncryptedFixtures();
    if (names.empty()) GTEST_SKIP() << "no fixtures (ZA_FIXTURE_DIR)";
    // These names must exist whenever any fixture does, so an incomplete fixture set is noticed.
    for (const char* required : {"enc_zip_trad", "enc_zip_trad_stream", "enc_7z_zipcrypto", "enc_7z_aes128",
                                 "enc_7z_aes192", "enc_7z_aes256", "enc_7z_aes256_store"})
        EXPECT_TRUE(std::count(names.begin(), names.end(), required)) << required;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        TempDir dir, out;
        auto arc = OpenFixture(dir, name);
        arc->SetPassword(FixturePassword(name));
        const Outcome o = ExtractAll(*arc, out);
        EXPECT_TRUE(o.asked.empty());
        EXPECT_EQ(o.failures, Failures{});
        const auto expected = Tree(FixtureDir() / PathFromU8(name + ".expected"));
        EXPECT_FALSE(expected.empty());
        EXPECT_TRUE(Tree(out.path()) == expected);
        // A second pass tests the same archiver; out already holds the extracted files.
        const Outcome t = ExtractAll(*arc, out, {}, true);
        EXPECT_EQ(t.failures, Failures{});
    }
}

TEST(EncryptedFixtures, WrongPasswordIsAskedForOnceForTheWholeArchive) {
    if (EncryptedFixtures().empty()) GTEST_SKIP() << "no fixtures (ZA_FIXTURE_DIR)";
    for (const char* name : {"enc_zip_trad", "enc_7z_aes256"}) {
        SCOPED_TRACE(name);
        TempDir dir, out;
        auto arc = OpenFixture(dir, name);
        arc->SetPassword("not the password");
        // Two answers: the first wrong, the second the real password from the .pw file.
        const Outcome o = ExtractAll(*arc, out, {"nor this", FixturePassword(name)});
        ASSERT_EQ(o.asked.size(), 2u);
        // Once the real password is accepted at the first entry, no later entry asks again.
        EXPECT_EQ(o.asked[0], o.asked[1]) << "both for the first entry";
        EXPECT_EQ(o.failures, Failures{});
        EXPECT_TRUE(Tree(out.path()) == Tree(FixtureDir() / PathFromU8(std::string(name) + ".expected")));
    }
}

TEST(EncryptedFixtures, FlippedByteFailsWhileThePasswordStillPasses) {
    if (EncryptedFixtures().empty()) GTEST_SKIP() << "no fixtures (ZA_FIXTURE_DIR)";
    struct Case {
        const char* name;
        // 18 is the 16-byte salt plus verifier of AES-256, 10 the 8-byte salt plus verifier of
        // AES-128, 12 the traditional header.
        size_t headerSize;  // encryption bytes in front of the data
    } cases[] = {{"enc_7z_aes256_store", 18}, {"enc_7z_aes128", 10}, {"enc_7z_zipcrypto", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes archive = ReadFile(FixtureDir() / PathFromU8(std::string(c.name) + ".zip"));
        {
            TempDir dir;
            auto arc = OpenBytes(dir, archive);
            // This first archiver is used only to find notes.txt in the central directory.
            const TZADirArray& entries = *arc->DMHandle()->CDir;
            int32_t i = 0;
            while (i < entries.Count() && entries.GetItemPtr(i).Name != u"notes.txt") ++i;
            ASSERT_LT(i, entries.Count());
            const size_t local = static_cast<size_t>(entries.GetItemPtr(i).LocalHeaderOffset());
            // Local header: fixed part, then the 16-bit name length at offset 26 and extra length
            // at offset 28; the data begins after name and extra.
            const size_t data = local + kLocalHeaderLen + GetU16(archive, local + 26) + GetU16(archive, local + 28);
            // 100 bytes past the encryption header lands inside the encrypted data, so the header
            // and the password check stay intact.
            archive[data + c.headerSize + 100] ^= 0x20;
        }
        TempDir dir, out;
        // The damaged bytes are opened afresh.
        auto arc = OpenBytes(dir, archive);
        arc->SetPassword(FixturePassword(c.name));
        const Outcome o = ExtractAll(*arc, out);
        EXPECT_TRUE(o.asked.empty());
        EXPECT_EQ(o.failures, (Failures{{"notes.txt", 8}}));
        auto expected = Tree(FixtureDir() / PathFromU8(std::string(c.name) + ".expected"));
        // Every other entry must still match, and notes.txt must be absent.
        expected.erase("notes.txt");
        EXPECT_TRUE(Tree(out.path()) == expected);
    }
}

}  // namespace
