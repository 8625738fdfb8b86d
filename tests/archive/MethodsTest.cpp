// Entries of the methods beyond stored and deflated data: each method's
// entries extracted and compared with their source bytes (across read
// blocks, empty, encrypted), broken data failing its entry, the decoders'
// memory limits checked before they allocate, and the methods' names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "archive/Archiver.h"
#include "archive/MethodDecoder.h"
#include "platform/Streams.h"
#include "support/EngineTest.h"
#include "support/MethodEncoders.h"
#include "support/ZipEncrypt.h"

using namespace za;
using namespace zt;

namespace {

// Text that compresses well followed by bytes that do not; by default
// enough that every method's data runs across more than one read block of
// a megabyte.
Bytes Mixed(int noise = 1200000) {
    Bytes b;
    for (int i = 0; b.size() < 300000; ++i) Append(b, "line " + std::to_string(i * 7 % 1000) + " of the text\n");
    uint32_t x = 99;
    for (int i = 0; i < noise; ++i) {
        x = x * 1103515245u + 12345u;
        b.push_back(static_cast<uint8_t>(x >> 23));
    }
    return b;
}

// Literals and matches that reach what only Deflate64 has: length code 285
// with its 16 extra bits and the distance codes 30 and 31.
std::vector<Deflate64Op> Deflate64Ops() {
    Bytes noise(40000);
    uint32_t x = 7;
    for (auto& c : noise) c = static_cast<uint8_t>((x = x * 69069u + 1) >> 24);
    return {ToBytes("abc"),
            Deflate64Match{40000, 3},
            noise,
            Deflate64Match{100, 33000},
            ToBytes("xyz"),
            Deflate64Match{65538, 65536},
            Deflate64Match{300, 50000},
            ToBytes("end")};
}

bool Has7z() {
#ifdef _WIN32
    return false;
#else
    return std::system("7z i >/dev/null 2>&1") == 0;
#endif
}

// The method data of the one entry of the ZIP archive 7z writes for data
// with the given options; nullopt where 7z is not installed.
std::optional<Bytes> SevenZipEntry(const Bytes& data, const std::string& options) {
    if (!Has7z()) return std::nullopt;
    TempDir dir;
    WriteFile(dir.path() / "in.bin", data);
    const std::string cmd = "cd '" + dir.path().string() + "' && 7z a -tzip " + options + " e.zip in.bin >/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    const Bytes zip = ReadFile(dir.path() / "e.zip");
    const auto u16 = [&](size_t at) { return static_cast<size_t>(zip[at] | zip[at + 1] << 8); };
    const size_t size = u16(18) | u16(20) << 16;
    const size_t start = 30 + u16(26) + u16(28);
    return Bytes(zip.begin() + static_cast<ptrdiff_t>(start), zip.begin() + static_cast<ptrdiff_t>(start + size));
}

struct Sample {
    std::string id;
    uint16_t method;
    uint16_t flags;
    std::function<std::optional<Bytes>(const Bytes&)> encode;  // nullopt: not in this test build
};

std::vector<Sample> Samples() {
    return {
        {"BZip2", 12, 0, [](const Bytes& d) { return Bzip2Encode(d); }},
        {"BZip2Level1", 12, 0, [](const Bytes& d) { return Bzip2Encode(d, 1); }},
        {"BZip2TwoStreams", 12, 0,
         [](const Bytes& d) -> std::optional<Bytes> {
             const Bytes front(d.begin(), d.begin() + static_cast<ptrdiff_t>(d.size() / 3));
             const Bytes back(d.begin() + static_cast<ptrdiff_t>(d.size() / 3), d.end());
             std::optional<Bytes> a = Bzip2Encode(front), b = Bzip2Encode(back);
             if (!a) return a;
             Append(*a, *b);
             return a;
         }},
        {"LzmaEndMarker", 14, 2, [](const Bytes& d) { return LzmaEncode(d, true); }},
        {"LzmaNoEndMarker", 14, 0, [](const Bytes& d) { return LzmaEncode(d, false); }},
        {"Lzma7z", 14, 0, [](const Bytes& d) { return SevenZipEntry(d, "-mm=LZMA"); }},
        {"Lzma7zEndMarker", 14, 2, [](const Bytes& d) { return SevenZipEntry(d, "-mm=LZMA:eos"); }},
        {"Xz", 95, 0, XzEncode},
        {"Zstd", 93, 0, [](const Bytes& d) { return ZstdEncode(d); }},
        {"ZstdThreeFrames", 93, 0, [](const Bytes& d) { return ZstdEncode(d, 3); }},
        // Order 8 in 1 MiB: the noise fills the model's memory again and
        // again; 7z starts the model afresh, or at -mx=9 cuts it down.
        {"PPMdRestart", 98, 0, [](const Bytes& d) { return SevenZipEntry(d, "-mm=PPMd:o=8:mem=1m"); }},
        {"PPMdCutOff", 98, 0, [](const Bytes& d) { return SevenZipEntry(d, "-mx=9 -mm=PPMd:o=8:mem=1m"); }},
    };
}

// Data for LZMA's paths: text (repeated matches), a run of one byte
// (distance 1), short periods (distances below 8 and below 16), a block of
// noise repeated (matches of the longest length, far back) and noise
// (literals); more than 64 KiB, so that a dictionary of that size goes round.
Bytes LzmaPaths() {
    Bytes b;
    for (int i = 0; b.size() < 60000; ++i) Append(b, "line " + std::to_string(i * 7 % 1000) + " of the text\n");
    b.insert(b.end(), 5000, 0);
    for (const int period : {2, 3, 5, 7, 9, 12, 15, 17})
        for (int i = 0; i < 600; ++i) b.push_back(static_cast<uint8_t>('a' + i % period));
    Bytes noise(20000);
    uint32_t x = 5;
    for (auto& c : noise) c = static_cast<uint8_t>((x = x * 69069u + 1) >> 24);
    for (int i = 0; i < 4; ++i) Append(b, noise);
    for (auto& c : noise) c = static_cast<uint8_t>((x = x * 69069u + 1) >> 24);
    Append(b, noise);
    return b;
}

// An LZMA entry's data made once with the library's encoder (lc 3, lp 0,
// pb 2, a 64 KiB dictionary, with the end marker), kept here so that every
// build decodes one: literals, matches, repeated matches, a run, and a
// match at the end. It stands for LzmaFixtureText().
const Bytes kLzmaFixture = {0x09, 0x14, 0x05, 0x00, 0x5D, 0x00, 0x00, 0x01, 0x00, 0x00, 0x36, 0x1A, 0x4A, 0x1F,
                            0x08, 0xA0, 0x26, 0x03, 0x4D, 0x06, 0x9D, 0xF8, 0xB2, 0xA5, 0xAC, 0xA9, 0x44, 0x7D,
                            0x32, 0xAB, 0xFD, 0xB5, 0xB4, 0x90, 0x0F, 0x2F, 0x72, 0x43, 0x54, 0x43, 0x18, 0x5C,
                            0x10, 0xC0, 0x7C, 0x1D, 0xAB, 0x37, 0xAE, 0x12, 0xE3, 0x09, 0xC2, 0x4C, 0xA0, 0x36,
                            0x75, 0x65, 0x4A, 0x19, 0xAE, 0x96, 0x30, 0xB1, 0xA6, 0x2E, 0x7F, 0x5B, 0x4D, 0x1A,
                            0xDC, 0x0B, 0x36, 0x63, 0xC6, 0x8B, 0xFF, 0xFF, 0xF0, 0x11, 0xD4, 0x40};

Bytes LzmaFixtureText() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i * 7 % 10) + " of the fixture text\n";
    return ToBytes(text + std::string(300, 'x') + "line 3 of the fixture text\n");
}

// A decoder fed in pieces of `piece` input bytes into output room of
// `room`; the bytes it gave and its last result.
Bytes DecodeInPieces(TZAMethodDecoder& decoder, const Bytes& in, uint64_t size, uint32_t piece, uint32_t room,
                     TZADecodeResult& r) {
    TZAMethodParams params;
    params.compressedSize = static_cast<int64_t>(in.size());
    params.uncompressedSize = static_cast<int64_t>(size);
    EXPECT_TRUE(decoder.Start(params));
    Bytes out, buf(room);
    size_t given = 0;
    for (r = TZADecodeResult::drOk; r == TZADecodeResult::drOk;) {
        if (decoder.AvailIn() == 0 && given < in.size()) {
            const auto n = static_cast<uint32_t>(std::min<size_t>(piece, in.size() - given));
            decoder.SetInput(in.data() + given, n);
            given += n;
        }
        const uint32_t before = decoder.AvailIn();
        uint32_t n = 0;
        r = decoder.Decode(buf.data(), room, n);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (n == 0 && decoder.AvailIn() == before && given == in.size()) break;
    }
    decoder.Release();
    return out;
}

// The input and output pieces every LZMA stream is decoded in: whole, one
// byte at a time, and odd sizes that cut symbols and matches anywhere.
constexpr std::pair<uint32_t, uint32_t> kLzmaPieces[] = {
    {1u << 20, 1u << 20}, {1, 1}, {1, 4099}, {31, 7}, {4093, 65536}};

Bytes Extract(TZABaseArchiver& arc, int32_t i, int* native) {
    TMemoryStream out;
    *native = 0;
    try {
        arc.ExtractItem(i, out);
    } catch (const EZAException& e) {
        *native = e.NativeError;
    }
    return out.Data();
}

// Decodes input handed over in pieces of inPiece bytes into output room of
// outPiece bytes, as the entry decoder does; result is the last result.
Bytes DecodeInPieces(TZAMethodDecoder& decoder, const Bytes& input, size_t inPiece, uint32_t outPiece,
                     TZADecodeResult& result) {
    Bytes out, buf(outPiece);
    result = TZADecodeResult::drOk;
    for (size_t at = 0; result == TZADecodeResult::drOk;) {
        if (decoder.AvailIn() == 0 && at < input.size()) {
            const auto n = static_cast<uint32_t>(std::min(inPiece, input.size() - at));
            decoder.SetInput(input.data() + at, n);
            at += n;
        }
        uint32_t got = 0;
        result = decoder.Decode(buf.data(), outPiece, got);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        if (result == TZADecodeResult::drOk && got < outPiece && decoder.AvailIn() == 0 && at == input.size()) break;
    }
    decoder.Release();
    return out;
}

// A bzip2 decoder, on this thread or with blocks two at once.
std::unique_ptr<TZAMethodDecoder> StartBzip2(const Bytes& input, size_t size, const TZAThreadFactory* threads) {
    std::unique_ptr<TZAMethodDecoder> decoder = CreateBzip2Decoder();
    TZAMethodParams params;
    params.compressedSize = static_cast<int64_t>(input.size());
    params.uncompressedSize = static_cast<int64_t>(size);
    params.threads = threads;
    EXPECT_TRUE(decoder->Start(params));
    return decoder;
}

Bytes FromHex(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// Bits of a stream as '0' and '1', for edits at bit positions, and back.
std::string ToBits(const Bytes& b) {
    std::string bits;
    for (const uint8_t c : b)
        for (int k = 7; k >= 0; --k) bits.push_back((c >> k & 1) != 0 ? '1' : '0');
    return bits;
}

Bytes FromBits(const std::string& bits) {
    Bytes b((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') b[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return b;
}

}  // namespace

TEST(Methods, EveryMethodExtractsItsEntries) {
    const Bytes data = Mixed();
    const std::vector<Deflate64Op> ops = Deflate64Ops();
    ZipBuilder zb;
    std::vector<std::pair<std::string, Bytes>> expected;
    zb.Add({.name = "Deflate64", .data = Deflate64Expand(ops), .method = 9, .rawCompressed = Deflate64Fixed(ops)});
    expected.emplace_back("Deflate64", Deflate64Expand(ops));
    std::string skipped;
    for (const Sample& s : Samples()) {
        std::optional<Bytes> big = s.encode(data), empty = s.encode({});
        if (!big) {
            skipped += " " + s.id;
            continue;
        }
        zb.Add({.name = s.id, .data = data, .method = s.method, .rawCompressed = *big, .flags = s.flags});
        zb.Add({.name = s.id + "Empty", .data = {}, .method = s.method, .rawCompressed = *empty, .flags = s.flags});
        expected.emplace_back(s.id, data);
        expected.emplace_back(s.id + "Empty", Bytes{});
    }
    TempDir dir;
    auto arc = OpenBytes(dir, zb.Build());
    for (int32_t i = 0; i < arc->FileCount(); ++i) {
        int native = -1;
        const Bytes out = Extract(*arc, i, &native);
        EXPECT_EQ(native, 0) << expected[i].first;
        EXPECT_TRUE(out == expected[i].second) << expected[i].first << ": " << out.size() << " bytes";
    }
    if (!skipped.empty()) std::printf("not in this build:%s\n", skipped.c_str());
}

// 7z's own Deflate64 (dynamic and stored blocks), compared with the source.
// An archive of data that 7z writes with its own Deflate64.
Bytes Deflate64ZipBy7z(const TempDir& dir, const Bytes& data) {
    WriteFile(dir.path() / "in.bin", data);
    const std::string cmd =
        "cd '" + dir.path().string() + "' && 7z a -tzip -mm=Deflate64 -mx=9 d64.zip in.bin >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return ReadFile(dir.path() / "d64.zip");
}

TEST(Methods, Deflate64WrittenBy7z) {
    if (!Has7z()) GTEST_SKIP() << "7z is not installed";
    TempDir dir;
    const Bytes data = Mixed();
    auto arc = OpenBytes(dir, Deflate64ZipBy7z(dir, data));
    ASSERT_EQ(arc->DMHandle()->CDir->GetItemPtr(0).CompressionMethod, 9);
    int native = -1;
    EXPECT_TRUE(Extract(*arc, 0, &native) == data);
    EXPECT_EQ(native, 0);
}

// Deflate64 streams decoded in pieces of every size: matches that reach
// back before the current call's output come from the window, which takes
// each call's last bytes, and stored blocks follow bits held ahead.
TEST(Methods, Deflate64InPieces) {
    struct Stream {
        std::string id;
        Bytes raw, source;
    };
    std::vector<Stream> streams = {{"fixed", Deflate64Fixed(Deflate64Ops()), Deflate64Expand(Deflate64Ops())}};
    if (Has7z()) {
        TempDir dir;
        const Bytes data = Mixed();
        const Bytes zip = Deflate64ZipBy7z(dir, data);
        ASSERT_GT(zip.size(), 30u);
        const size_t packed = zip[18] | zip[19] << 8 | zip[20] << 16 | size_t{zip[21]} << 24;
        const size_t at = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
        ASSERT_LE(at + packed, zip.size());
        streams.push_back({"7z", Bytes(zip.begin() + at, zip.begin() + at + packed), data});
    }
    for (const Stream& s : streams)
        for (const auto& [piece, room] : kLzmaPieces) {
            auto decoder = CreateDeflate64Decoder();
            TZADecodeResult r{};
            const Bytes out = DecodeInPieces(*decoder, s.raw, s.source.size(), piece, room, r);
            EXPECT_EQ(r, TZADecodeResult::drStreamEnd) << s.id << ", pieces " << piece << "/" << room;
            EXPECT_TRUE(out == s.source) << s.id << ", pieces " << piece << "/" << room << ": " << out.size();
        }
}

// Cut and damaged data fails the entry (the data error), never handing out
// more than the declared size.
TEST(Methods, BrokenDataFailsItsEntry) {
    const Bytes data = Mixed(20000);
    std::vector<std::pair<uint16_t, Bytes>> sound = {{9, Deflate64Fixed(Deflate64Ops())}};
    std::vector<Bytes> sources = {Deflate64Expand(Deflate64Ops())};
    for (const Sample& s : Samples())
        if (std::optional<Bytes> c = s.encode(data)) {
            sound.emplace_back(s.method, *c);
            sources.push_back(data);
        }
    ZipBuilder zb;
    for (size_t i = 0; i < sound.size(); ++i) {
        const auto& [method, c] = sound[i];
        const std::string name = ZAMethodName(method) + std::to_string(i);
        Bytes cut(c.begin(), c.begin() + static_cast<ptrdiff_t>(c.size() / 2));
        Bytes damaged = c;
        for (size_t at = c.size() / 3; at < c.size() / 3 + 8; ++at) damaged[at] ^= 0x5A;
        zb.Add({.name = name + "-cut", .data = sources[i], .method = method, .rawCompressed = cut});
        zb.Add({.name = name + "-damaged", .data = sources[i], .method = method, .rawCompressed = damaged});
    }
    TempDir dir;
    auto arc = OpenBytes(dir, zb.Build());
    for (int32_t i = 0; i < arc->FileCount(); ++i) {
        int native = -1;
        const Bytes out = Extract(*arc, i, &native);
        const std::string name = U8(arc->DMHandle()->CDir->GetItemPtr(i).Name);
        EXPECT_EQ(native, 8) << name;
        EXPECT_LE(out.size(), sources[static_cast<size_t>(i) / 2].size()) << name;
    }
}

TEST(Methods, EncryptedEntries) {
    const Bytes source = Deflate64Expand(Deflate64Ops());
    std::vector<std::pair<uint16_t, Bytes>> methods = {{9, Deflate64Fixed(Deflate64Ops())}};
    if (std::optional<Bytes> lzma = LzmaEncode(source, true)) methods.emplace_back(14, *lzma);
    if (std::optional<Bytes> ppmd = SevenZipEntry(source, "-mm=PPMd")) methods.emplace_back(98, *ppmd);
    ZipBuilder zb;
    for (const auto& [method, c] : methods) {
        EntryDef traditional = {
            .name = ZAMethodName(method) + "-zipcrypto", .data = source, .method = method, .flags = 1};
        traditional.rawCompressed = TraditionalEncrypt(c, "pw", static_cast<uint8_t>(Crc32(source) >> 24));
        zb.Add(traditional);
        EntryDef aes = AesEntry(ZAMethodName(method) + "-aes256", c, method, "pw", 256, 1);
        aes.data = source;  // AE-1: the CRC-32 of the source is checked too
        aes.centralCrc.reset();
        zb.Add(aes);
    }
    TempDir dir;
    auto arc = OpenBytes(dir, zb.Build());
    arc->SetPassword("pw");
    for (int32_t i = 0; i < arc->FileCount(); ++i) {
        int native = -1;
        EXPECT_TRUE(Extract(*arc, i, &native) == source) << U8(arc->DMHandle()->CDir->GetItemPtr(i).Name);
        EXPECT_EQ(native, 0);
    }
}

// A decoder refuses data that asks for more memory than its limit, before
// allocating it.
TEST(Methods, MemoryLimitsAreCheckedFirst) {
    struct Case {
        const char* id;
        std::unique_ptr<TZAMethodDecoder> decoder;
        Bytes data;
    };
    std::vector<Case> cases;
    // A PPMd header asking for a model of 256 MiB.
    cases.push_back({"PPMd", CreatePpmdDecoder(), {0xF7, 0x0F, 0, 0, 0, 0}});
    // An LZMA header asking for a 4 GiB dictionary for a 1 GiB entry.
    if (auto lzma = CreateLzmaDecoder())
        cases.push_back({"LZMA", std::move(lzma), {9, 20, 5, 0, 93, 0xFF, 0xFF, 0xFF, 0xFF, 0}});
    const Bytes text(3u << 20, 'a');
    if (auto xz = CreateXzDecoder(); xz && XzEncode(text)) cases.push_back({"XZ", std::move(xz), *XzEncode(text)});
    if (auto bz = CreateBzip2Decoder(); bz && Bzip2Encode(text))
        cases.push_back({"BZip2", std::move(bz), *Bzip2Encode(text)});
    if (auto zs = CreateZstdDecoder(); zs && ZstdEncode(text))
        cases.push_back({"Zstd", std::move(zs), *ZstdEncode(text)});
    if (cases.empty()) GTEST_SKIP() << "no library decoders in this build";
    for (Case& c : cases) {
        TZAMethodParams params;
        params.uncompressedSize = int64_t{1} << 30;
        params.memoryLimit = 256 * 1024;
        ASSERT_TRUE(c.decoder->Start(params)) << c.id;
        c.decoder->SetInput(c.data.data(), static_cast<uint32_t>(c.data.size()));
        Bytes out(1 << 16);
        uint32_t n = 0;
        EXPECT_EQ(c.decoder->Decode(out.data(), static_cast<uint32_t>(out.size()), n), TZADecodeResult::drMemoryLimit)
            << c.id;
    }
}

// PPMd's header is checked before anything is allocated: order 1 and the
// restoration methods other than 0 and 1 are not valid. Its decoder stops
// and goes on at any byte of input or output.
TEST(Methods, PpmdHeaderAndPieces) {
    const Bytes bad[] = {{0x00, 0x00, 0, 0, 0, 0}, {0x07, 0x20, 0, 0, 0, 0}, {0x07, 0xF0, 0, 0, 0, 0}};
    auto decoder = CreatePpmdDecoder();
    TZAMethodParams params;
    params.uncompressedSize = 100;
    for (const Bytes& header : bad) {
        ASSERT_TRUE(decoder->Start(params));
        decoder->SetInput(header.data(), static_cast<uint32_t>(header.size()));
        Bytes out(100);
        uint32_t n = 0;
        EXPECT_EQ(decoder->Decode(out.data(), 100, n), TZADecodeResult::drDataError) << int{header[1]};
    }
    const Bytes data = Mixed(30000);
    const std::optional<Bytes> c = SevenZipEntry(data, "-mm=PPMd:o=4:mem=1m");
    if (!c) GTEST_SKIP() << "7z is not installed";
    for (const size_t cut : {c->size(), c->size() - 3}) {
        params.uncompressedSize = static_cast<int64_t>(data.size());
        params.compressedSize = static_cast<int64_t>(cut);
        ASSERT_TRUE(decoder->Start(params));
        Bytes out, buf(7);
        TZADecodeResult r = TZADecodeResult::drOk;
        for (size_t given = 0; r == TZADecodeResult::drOk;) {
            if (decoder->AvailIn() == 0 && given < cut) decoder->SetInput(c->data() + given++, 1);
            uint32_t n = 0;
            r = decoder->Decode(buf.data(), 7, n);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
            if (r == TZADecodeResult::drOk && n == 0 && given == cut && decoder->AvailIn() == 0) break;
        }
        if (cut == c->size()) {
            EXPECT_EQ(r, TZADecodeResult::drStreamEnd);
            EXPECT_TRUE(out == data);
        } else {
            EXPECT_EQ(r, TZADecodeResult::drDataError);
        }
    }
}

// bzip2 decoded two blocks at once (the caller asked for threads): blocks
// of 100,000 bytes split by their marks across input pieces of every size,
// streams one after the other, bytes after the last stream left unread, and
// cut or damaged data failing; the output is the source's, never more.
TEST(Methods, Bzip2BlocksOnTwoThreads) {
    const Bytes data = Mixed(900000);
    const std::optional<Bytes> one = Bzip2Encode(data, 1);
    if (!one) GTEST_SKIP() << "no bzip2 in this build";
    const Bytes front(data.begin(), data.begin() + 700001), back(data.begin() + 700001, data.end());
    Bytes two = *Bzip2Encode(front, 1);
    Append(two, *Bzip2Encode(back, 3));
    Bytes trailing = two;
    Append(trailing, ToBytes("PK, not a stream"));
    Bytes cut(one->begin(), one->begin() + static_cast<ptrdiff_t>(one->size() / 2));
    Bytes damaged = *one;
    for (size_t at = damaged.size() / 2; at < damaged.size() / 2 + 6; ++at) damaged[at] ^= 0xA5;
    struct Case {
        const char* id;
        const Bytes& input;
        bool sound;
    };
    const Case cases[] = {{"one stream", *one, true},
                          {"two streams", two, true},
                          {"bytes after the last stream", trailing, true},
                          {"cut", cut, false},
                          {"damaged", damaged, false}};
    const TZAThreadFactory threads;
    for (const Case& c : cases)
        for (const uint32_t piece : {1u << 20, 4093u, 6u}) {
            const std::string where = std::string(c.id) + ", pieces of " + std::to_string(piece);
            std::unique_ptr<TZAMethodDecoder> decoder = CreateBzip2Decoder();
            TZAMethodParams params;
            params.compressedSize = static_cast<int64_t>(c.input.size());
            params.uncompressedSize = static_cast<int64_t>(data.size());
            params.threads = &threads;
            ASSERT_TRUE(decoder->Start(params)) << where;
            EXPECT_TRUE(decoder->HasHelper()) << where;
            Bytes out, buf(65536);
            TZADecodeResult r = TZADecodeResult::drOk;
            for (size_t at = 0; at < c.input.size() && r == TZADecodeResult::drOk;) {
                const auto n = static_cast<uint32_t>(std::min<size_t>(piece, c.input.size() - at));
                decoder->SetInput(c.input.data() + at, n);
                at += n;
                for (uint32_t got = 0; r == TZADecodeResult::drOk;) {
                    r = decoder->Decode(buf.data(), static_cast<uint32_t>(buf.size()), got);
                    out.insert(out.end(), buf.begin(), buf.begin() + got);
                    if (decoder->AvailIn() == 0 && got < buf.size()) break;
                }
            }
            decoder->Release();
            if (c.sound) {
                EXPECT_NE(r, TZADecodeResult::drDataError) << where;
                EXPECT_TRUE(out == data) << where << ": " << out.size() << " bytes";
            } else {
                EXPECT_EQ(r, TZADecodeResult::drDataError) << where;
                EXPECT_LT(out.size(), data.size()) << where;
            }
        }
    // Through the entry decoder, the helper counted among the caller's threads.
    for (const int threads : {2, 3}) {
        TempDir dir;
        auto arc =
            OpenBytes(dir, ZipBuilder().Add({.name = "b", .data = data, .method = 12, .rawCompressed = two}).Build());
        arc->Options().SetThreads(threads);
        arc->Options().SetHelperFrom(0);
        int native = -1;
        EXPECT_TRUE(Extract(*arc, 0, &native) == data) << threads << " threads";
        EXPECT_EQ(native, 0);
    }
}

// LZMA streams of several lc/lp/pb settings and dictionaries, with and
// without the end marker (7z's lc=8 is beyond what the library's decoder
// took), decoded in pieces of every size; the kept fixture in every build.
TEST(Methods, LzmaSettingsAndPieces) {
    const Bytes data = LzmaPaths();
    struct Stream {
        std::string id;
        std::optional<Bytes> entry;
        const Bytes* source;
    };
    const Bytes fixtureText = LzmaFixtureText();
    std::vector<Stream> streams = {{"fixture", kLzmaFixture, &fixtureText}};
    const std::pair<const char*, LzmaSettings> settings[] = {{"lc0 lp2 pb0 64k", {0, 2, 0, 1u << 16}},
                                                             {"lc4 lp0 pb0", {4, 0, 0, 1u << 20}},
                                                             {"lc1 lp1 pb4", {1, 1, 4, 1u << 20}}};
    for (const auto& [id, set] : settings)
        for (const bool marker : {false, true})
            streams.push_back({std::string(id) + (marker ? " marker" : ""), LzmaEncode(data, marker, set), &data});
    for (const char* options :
         {"-mm=LZMA:lc=8:lp=0:pb=2", "-mm=LZMA:lc=0:lp=4:pb=4:eos", "-mm=LZMA:d=64k:lc=0:lp=2:pb=0"})
        streams.push_back({std::string("7z ") + options, SevenZipEntry(data, options), &data});
    std::string skipped;
    for (const Stream& s : streams) {
        if (!s.entry) {
            skipped += " '" + s.id + "'";
            continue;
        }
        for (const auto& [piece, room] : kLzmaPieces) {
            auto decoder = CreateLzmaDecoder();
            TZADecodeResult r{};
            const Bytes out = DecodeInPieces(*decoder, *s.entry, s.source->size(), piece, room, r);
            EXPECT_EQ(r, TZADecodeResult::drStreamEnd) << s.id << ", pieces " << piece << "/" << room;
            EXPECT_TRUE(out == *s.source) << s.id << ", pieces " << piece << "/" << room << ": " << out.size();
        }
    }
    if (!skipped.empty()) std::printf("not in this build:%s\n", skipped.c_str());
}

// Headers and streams that are not valid LZMA data fail as data errors; a
// stream cut short never ends; bytes after the declared size are not read.
TEST(Methods, LzmaBrokenHeadersAndStreams) {
    const Bytes text = LzmaFixtureText();
    const auto edit = [](size_t at, uint8_t value) {
        Bytes b = kLzmaFixture;
        b[at] = value;
        return b;
    };
    Bytes trailing = kLzmaFixture;
    Append(trailing, "PK\x03\x04 not LZMA");
    struct Case {
        const char* id;
        Bytes entry;
        size_t size;
        TZADecodeResult expected;
    };
    const Case cases[] = {
        {"properties size 4", edit(2, 4), text.size(), TZADecodeResult::drDataError},
        {"lc/lp/pb byte 225", edit(4, 225), text.size(), TZADecodeResult::drDataError},
        {"range coder's first byte not 0", edit(9, 1), text.size(), TZADecodeResult::drDataError},
        {"end marker before the declared size", kLzmaFixture, text.size() + 1, TZADecodeResult::drDataError},
        {"match past the declared size", kLzmaFixture, text.size() - 1, TZADecodeResult::drDataError},
        {"cut", Bytes(kLzmaFixture.begin(), kLzmaFixture.end() - 20), text.size(), TZADecodeResult::drOk},
        {"bytes after the end", trailing, text.size(), TZADecodeResult::drStreamEnd},
    };
    for (const Case& c : cases)
        for (const auto& [piece, room] : kLzmaPieces) {
            auto decoder = CreateLzmaDecoder();
            TZADecodeResult r{};
            const Bytes out = DecodeInPieces(*decoder, c.entry, c.size, piece, room, r);
            EXPECT_EQ(r, c.expected) << c.id << ", pieces " << piece << "/" << room;
            EXPECT_LE(out.size(), c.size) << c.id;
            if (c.expected == TZADecodeResult::drStreamEnd) {
                EXPECT_TRUE(out == text) << c.id;
            }
        }
}

// Our decoder against the library's on streams of its encoder: the same
// bytes for sound streams, and for damaged ones the same bytes as far as
// both went, with no more than the declared size. A header whose dictionary
// is smaller than the stream's distances is refused by both.
TEST(Methods, LzmaMatchesLibrary) {
    const Bytes paths = LzmaPaths();
    Bytes noise(300000);
    uint32_t x = 11;
    for (auto& c : noise) c = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
    struct Stream {
        Bytes entry;
        size_t size;
        bool sound;
    };
    std::vector<Stream> streams;
    for (const Bytes* data : {&paths, static_cast<const Bytes*>(&noise)})
        for (const LzmaSettings& set :
             {LzmaSettings{}, LzmaSettings{0, 4, 4, 1u << 16}, LzmaSettings{4, 0, 0, 1u << 12}})
            for (const bool marker : {false, true})
                if (std::optional<Bytes> e = LzmaEncode(*data, marker, set))
                    streams.push_back({*e, data->size(), true});
    if (streams.empty()) GTEST_SKIP() << "no LZMA library in this build";
    for (size_t i = 0, n = streams.size(); i < n; i += 3) {
        Stream damaged = streams[i];
        const size_t step = damaged.entry.size() / 5;
        for (size_t at = step; at < damaged.entry.size(); at += step) damaged.entry[at] ^= 0x21;
        damaged.sound = false;
        streams.push_back(damaged);
    }
    Stream small{*LzmaEncode(paths, false, {3, 0, 2, 1u << 16}), paths.size(), false};
    small.entry[5] = small.entry[7] = 0;  // a 4 KiB dictionary: the noise repeats 20,000 bytes back
    small.entry[6] = 0x10;
    streams.push_back(small);
    for (size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        const std::optional<LzmaReference> ref = LzmaReferenceDecode(s.entry, s.size);
        ASSERT_TRUE(ref);
        for (const auto& [piece, room] : {std::pair<uint32_t, uint32_t>{1u << 20, 1u << 20}, {7, 4099}}) {
            auto decoder = CreateLzmaDecoder();
            TZADecodeResult r{};
            const Bytes out = DecodeInPieces(*decoder, s.entry, s.size, piece, room, r);
            const std::string where = "stream " + std::to_string(i) + ", pieces " + std::to_string(piece);
            EXPECT_EQ(r == TZADecodeResult::drStreamEnd && out.size() == s.size, ref->sound) << where;
            const size_t common = std::min(out.size(), ref->out.size());
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(common), ref->out.begin()))
                << where;
            if (s.sound) {
                EXPECT_TRUE(ref->sound && out == ref->out) << where;
            }
        }
    }
}

// bzip2 data of every shape, written by Python's bz2 module, decoded on
// this thread and two blocks at once, with input and output handed over a
// byte at a time or in odd pieces.
TEST(Methods, Bzip2ShapesInPieces) {
    Bytes runs, noise(300000);
    for (const int n : {1, 3, 4, 5, 254, 255, 256, 258, 259, 260, 263, 264, 520, 1000})
        runs.insert(runs.end(), static_cast<size_t>(n), static_cast<uint8_t>('a' + n % 26));
    uint32_t x = 5;
    for (auto& c : noise) c = static_cast<uint8_t>((x = x * 69069u + 1) >> 24);
    struct Shape {
        const char* id;
        Bytes data;
        int level;
        bool small;  // small enough to hand over a byte at a time
    };
    const Shape shapes[] = {{"empty", {}, 9, true},
                            {"one byte", ToBytes("z"), 1, true},
                            {"runs around 255 repeats", runs, 1, true},
                            {"one symbol, 3 MB", Bytes(3u << 20, 'q'), 9, false},
                            {"every byte value, blocks of 100 kB", noise, 1, false},
                            {"text, blocks of 900 kB", Mixed(600000), 9, false}};
    const TZAThreadFactory threads;
    for (const Shape& shape : shapes) {
        std::optional<Bytes> c = Bzip2Encode(shape.data, shape.level);
        if (!c) GTEST_SKIP() << "Python's bz2 module cannot be run here";
        // A second stream, and bytes after it that start none.
        Bytes two = *c;
        Append(two, *Bzip2Encode(shape.data, 2));
        Append(two, ToBytes("trailing"));
        Bytes both = shape.data;
        Append(both, shape.data);
        for (const bool helper : {false, true})
            for (const auto& [input, source] : {std::pair<const Bytes&, const Bytes&>{*c, shape.data}, {two, both}})
                for (const auto& [in, out] : {std::pair<size_t, uint32_t>{1u << 20, 1u << 20}, {4093, 7}, {1, 1}}) {
                    if (in == 1 && !shape.small) continue;
                    // Large data in small input pieces, but not into 7 bytes at a time.
                    const uint32_t room = shape.small ? out : std::max<uint32_t>(out, 1u << 16);
                    const std::string where = std::string(shape.id) + (helper ? ", two at once" : "") + ", " +
                                              std::to_string(input.size()) + " bytes in pieces of " +
                                              std::to_string(in) + ", out " + std::to_string(room);
                    auto decoder = StartBzip2(input, source.size(), helper ? &threads : nullptr);
                    TZADecodeResult r{};
                    const Bytes got = DecodeInPieces(*decoder, input, in, room, r);
                    EXPECT_NE(r, TZADecodeResult::drDataError) << where;
                    EXPECT_TRUE(got == source) << where << ": " << got.size() << " bytes";
                }
    }
}

// A small stream written by bz2.compress(data, 1), and edits of its fields
// at their bit positions: the block's CRC at bit 80, the randomised bit at
// 112, the transform's start at 113, the table count at 233, the selector
// count at 236 and the one selector at 251, the first table's start length
// at 252, the end mark at 460 and the stream's CRC after it. Each broken
// stream fails, on this thread and two blocks at once; more selectors than
// the block uses are taken.
TEST(Methods, Bzip2BrokenFields) {
    const Bytes stream = FromHex(
        "425a68313141592653599e2152e4000006d180c01040203c0010700008200021b54d1907a4201a006e286c66f8b232921a365d41e2ec9b"
        "8271f1772453850909e2152e40");
    Bytes data = ToBytes("abracadabra abracadabra abracadabra ");
    Append(data, Bytes(300, 'x'));
    Append(data, ToBytes("yyyy"));
    Append(data, Bytes(259, 'z'));
    Append(data, ToBytes("\n"));
    const std::string bits = ToBits(stream);
    const auto set = [&](size_t at, const std::string& value) {
        std::string b = bits;
        b.replace(at, value.size(), value);
        return FromBits(b);
    };
    const auto insert = [&](size_t at, const std::string& value) {
        std::string b = bits;
        b.insert(at, value);
        // The selector count is 1 in the stream, 3 when two were put in.
        if (at == 251) b.replace(236, 15, "000000000000011");
        return FromBits(b);
    };
    const auto flip = [&](size_t at) { return set(at, bits[at] == '1' ? "0" : "1"); };
    Bytes trailing = stream, badDigit = stream, badNext = stream;
    Append(trailing, ToBytes("PK\x05\x06 not a stream"));
    badDigit[3] = '0';
    Append(badNext, ToBytes("BZhX"));
    struct Case {
        const char* id;
        Bytes input;
        bool sound;
    };
    const Case cases[] = {
        {"as written", stream, true},
        {"bytes after the stream", trailing, true},
        {"more selectors than groups of symbols", insert(251, "00"), true},
        {"block CRC", flip(80), false},
        {"stream CRC", flip(460 + 48 + 5), false},
        {"randomised block", set(112, "1"), false},
        {"transform start past the block", set(113, std::string(24, '1')), false},
        {"one table", set(233, "001"), false},
        {"seven tables", set(233, "111"), false},
        {"no selectors", set(236, std::string(15, '0')), false},
        {"selector past the tables", insert(251, "11"), false},
        {"code length 0", set(252, "00000"), false},
        {"code length 21", set(252, "10101"), false},
        {"cut in the block", Bytes(stream.begin(), stream.begin() + 40), false},
        {"cut in the end mark", Bytes(stream.begin(), stream.end() - 8), false},
        {"block size digit 0", badDigit, false},
        {"a second stream header without its digit", badNext, false},
    };
    const TZAThreadFactory threads;
    for (const bool helper : {false, true}) {
        for (const Case& c : cases) {
            auto decoder = StartBzip2(c.input, data.size(), helper ? &threads : nullptr);
            TZADecodeResult r{};
            const Bytes got = DecodeInPieces(*decoder, c.input, 1u << 20, 1u << 20, r);
            const std::string where = std::string(c.id) + (helper ? ", two at once" : "");
            if (c.sound) {
                EXPECT_TRUE(got == data) << where;
                EXPECT_NE(r, TZADecodeResult::drDataError) << where;
            } else {
                EXPECT_EQ(r, TZADecodeResult::drDataError) << where;
            }
        }
    }
    EXPECT_STREQ(CreateBzip2Decoder()->Name(), "BZip2");
}

// Every method has its name; a method without a decoder in this build fails
// its entry with nothing written.
TEST(Methods, NamesAndMethodsWithoutDecoder) {
    const std::pair<uint16_t, const char*> names[] = {
        {0, "Store"},  {1, "Shrink"}, {2, "Reduce1"}, {5, "Reduce4"}, {6, "Implode"}, {8, "Deflate"}, {9, "Deflate64"},
        {12, "BZip2"}, {14, "LZMA"},  {93, "Zstd"},   {95, "XZ"},     {98, "PPMd"},   {97, "M97"}};
    for (const auto& [method, name] : names) EXPECT_EQ(ZAMethodName(method), name);
    EXPECT_TRUE(ZAMethodSupported(9));
    EXPECT_FALSE(ZAMethodSupported(97));
    TempDir dir;
    auto arc = OpenBytes(dir, ZipBuilder().Add({.name = "wavpack", .data = ToBytes("samples"), .method = 97}).Build());
    int native = -1;
    EXPECT_TRUE(Extract(*arc, 0, &native).empty());
    EXPECT_EQ(native, 8);
}
