// Checks of the test-side archive builder itself: the archives it writes must be
// real ZIP archives, and LastLayout() must point at the records it wrote,
// because every directory and extraction test relies on both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ZipBuilder.h"

namespace {

using zt::Bytes;
using zt::GetU16;
using zt::GetU32;
using zt::GetU64;

std::string Repeat(std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

Bytes Hex(std::string_view hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return b;
}

// Several shapes of archive, each checked by an independent reader (unzip -t
// verifies every CRC, so wrong sizes, offsets or deflate data all fail it).
TEST(ZipBuilder, ArchivesPassUnzipTest) {
    if (!zt::HaveCommand("unzip")) GTEST_SKIP() << "unzip is not available";

    const std::string text = Repeat("The quick brown fox jumps over the lazy dog. ", 200);
    struct Case {
        const char* label;
        bool zip64;
        bool stub;
    };
    const Case cases[] = {{"plain", false, false}, {"zip64", true, false}, {"stub-absolute", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zt::ZipBuilder zb;
        zb.AddFile("stored.txt", "stored content", 0);
        zb.AddFile("docs/deflated.txt", text, 8);
        zt::EntryDef dd;
        dd.name = "streamed.bin";
        dd.data = zt::ToBytes(text.substr(0, 3000));
        dd.method = 8;
        dd.dataDescriptor = true;
        dd.zip64 = c.zip64;
        zb.Add(dd);
        zt::EntryDef dir;
        dir.name = "docs/";
        dir.externalAttr = 0x10;
        dir.centralExtra = zt::UnicodeNameExtra(u"d\u00F6cs/");
        zb.Add(dir);
        zb.Comment("archive comment");
        if (c.zip64) {
            zt::EntryDef big;
            big.name = "zip64.txt";
            big.data = zt::ToBytes(text);
            big.method = 8;
            big.zip64 = true;
            big.extractVersion = 45;
            zb.Add(big).Zip64Records(true);
        }
        if (c.stub) zb.Stub(Bytes(4000, 0x90)).OffsetsIncludeStub(true);

        zt::TempDir tmp;
        const auto zip = tmp.path() / "a.zip";
        zt::WriteFile(zip, zb.Build());
        EXPECT_EQ(zt::RunCommand("unzip -tqq '" + zip.string() + "'"), 0);

        const auto out = tmp.path() / "out.txt";
        ASSERT_EQ(zt::RunCommand("unzip -p '" + zip.string() + "' docs/deflated.txt > '" + out.string() + "'"), 0);
        EXPECT_EQ(zt::ReadFile(out), zt::ToBytes(text));
    }
}

// A ZIP64 archive behind a stub, with offsets counted both ways: every stored
// offset must lead to the record the layout names, and the directory must end
// where the ZIP64 end record starts (which is how a reader finds it).
TEST(ZipBuilder, Zip64LayoutBehindStubIsConsistent) {
    const Bytes stub(40000, 'S');
    const std::string contents[] = {"first entry", Repeat("second entry ", 50)};
    for (bool includeStub : {false, true}) {
        SCOPED_TRACE(includeStub ? "offsets from file start" : "offsets from archive start");
        zt::ZipBuilder zb;
        for (int i = 0; i < 2; ++i) {
            zt::EntryDef e;
            e.name = "f" + std::to_string(i);
            e.data = zt::ToBytes(contents[i]);
            e.method = static_cast<uint16_t>(i == 0 ? 0 : 8);
            e.zip64 = true;
            zb.Add(e);
        }
        zb.Stub(stub).OffsetsIncludeStub(includeStub).Zip64Records(true).Comment("hi");
        const Bytes z = zb.Build();
        const zt::Layout& L = zb.LastLayout();
        const uint64_t base = includeStub ? 0 : stub.size();

        ASSERT_EQ(L.localHeader.size(), 2u);
        EXPECT_EQ(L.archiveStart, stub.size());
        EXPECT_EQ(L.localHeader[0], stub.size());

        // End record: markers everywhere, comment running to the end of the file.
        ASSERT_EQ(L.endRecord + 22 + 2, z.size());
        EXPECT_EQ(GetU32(z, L.endRecord), zt::kEndRecordSig);
        for (size_t off : {4, 6, 8, 10}) EXPECT_EQ(GetU16(z, L.endRecord + off), 0xFFFF) << off;
        EXPECT_EQ(GetU32(z, L.endRecord + 12), 0xFFFFFFFFu);
        EXPECT_EQ(GetU32(z, L.endRecord + 16), 0xFFFFFFFFu);
        EXPECT_EQ(GetU16(z, L.endRecord + 20), 2);

        // Locator directly in front of the end record, ZIP64 end record directly in front of it.
        ASSERT_EQ(L.zip64Locator + 20, L.endRecord);
        ASSERT_EQ(L.zip64End + 56, L.zip64Locator);
        EXPECT_EQ(GetU32(z, L.zip64Locator), zt::kZip64LocatorSig);
        EXPECT_EQ(GetU64(z, L.zip64Locator + 8) + base, L.zip64End);
        EXPECT_EQ(GetU32(z, L.zip64Locator + 16), 1u);
        EXPECT_EQ(GetU32(z, L.zip64End), zt::kZip64EndSig);
        EXPECT_EQ(GetU64(z, L.zip64End + 4), 44u);
        EXPECT_EQ(GetU64(z, L.zip64End + 32), 2u);
        EXPECT_EQ(GetU64(z, L.zip64End + 40), L.centralDirSize);
        EXPECT_EQ(GetU64(z, L.zip64End + 48) + base, L.centralDir);
        EXPECT_EQ(L.centralDir + L.centralDirSize, L.zip64End);

        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const uint64_t c = L.centralHeader[i];
            ASSERT_EQ(GetU32(z, c), zt::kCentralHeaderSig);
            EXPECT_EQ(GetU32(z, c + 20), 0xFFFFFFFFu);
            EXPECT_EQ(GetU32(z, c + 24), 0xFFFFFFFFu);
            EXPECT_EQ(GetU32(z, c + 42), 0xFFFFFFFFu);
            EXPECT_EQ(GetU16(z, c + 30), 4 + 24);
            const uint64_t x = c + 46 + GetU16(z, c + 28);
            EXPECT_EQ(GetU16(z, x), zt::kZip64ExtraId);
            EXPECT_EQ(GetU16(z, x + 2), 24);
            const uint64_t uncomp = GetU64(z, x + 4), comp = GetU64(z, x + 12), offset = GetU64(z, x + 20);
            EXPECT_EQ(uncomp, contents[i].size());
            EXPECT_EQ(offset + base, L.localHeader[i]);

            // Local header: marker sizes, its own block with both sizes, data after it.
            const uint64_t h = L.localHeader[i];
            ASSERT_EQ(GetU32(z, h), zt::kLocalHeaderSig);
            EXPECT_EQ(GetU32(z, h + 14), zt::Crc32(zt::ToBytes(contents[i])));
            EXPECT_EQ(GetU32(z, h + 18), 0xFFFFFFFFu);
            EXPECT_EQ(GetU32(z, h + 22), 0xFFFFFFFFu);
            const uint64_t lx = h + 30 + GetU16(z, h + 26);
            EXPECT_EQ(GetU16(z, h + 28), 4 + 16);
            EXPECT_EQ(GetU16(z, lx), zt::kZip64ExtraId);
            EXPECT_EQ(GetU64(z, lx + 4), uncomp);
            EXPECT_EQ(GetU64(z, lx + 12), comp);
            ASSERT_EQ(L.data[i], lx + 20);
            Bytes data(z.begin() + L.data[i], z.begin() + L.data[i] + comp);
            EXPECT_EQ(i == 0 ? data : zt::InflateRaw(data), zt::ToBytes(contents[i]));
        }
    }
}

// An entry written with a data descriptor: zero CRC and sizes in the local
// header, flag bit 3 in both headers, the signed 16-byte descriptor right after
// the data, the real values in the central header, the next entry right after.
TEST(ZipBuilder, DataDescriptorEntryHasZeroLocalFields) {
    const std::string content = Repeat("descriptor ", 100);
    zt::EntryDef e;
    e.name = "dd.txt";
    e.data = zt::ToBytes(content);
    e.method = 8;
    e.flags = 0x0800;
    e.dataDescriptor = true;
    zt::ZipBuilder zb;
    zb.Add(e).AddFile("next.txt", "next", 0);
    const Bytes z = zb.Build();
    const zt::Layout& L = zb.LastLayout();
    const uint32_t crc = zt::Crc32(e.data);

    const uint64_t h = L.localHeader[0];
    EXPECT_EQ(GetU16(z, h + 6), 0x0808);
    EXPECT_EQ(GetU16(z, h + 8), 8);
    EXPECT_EQ(GetU32(z, h + 14), 0u);
    EXPECT_EQ(GetU32(z, h + 18), 0u);
    EXPECT_EQ(GetU32(z, h + 22), 0u);

    const uint64_t d = L.dataDescriptor[0];
    ASSERT_GT(d, L.data[0]);
    const uint32_t comp = static_cast<uint32_t>(d - L.data[0]);
    EXPECT_EQ(zt::InflateRaw(Bytes(z.begin() + L.data[0], z.begin() + d)), e.data);
    EXPECT_EQ(GetU32(z, d), zt::kDataDescriptorSig);
    EXPECT_EQ(GetU32(z, d + 4), crc);
    EXPECT_EQ(GetU32(z, d + 8), comp);
    EXPECT_EQ(GetU32(z, d + 12), content.size());
    EXPECT_EQ(L.localHeader[1], d + 16);
    EXPECT_EQ(L.dataDescriptor[1], 0u);

    const uint64_t c = L.centralHeader[0];
    EXPECT_EQ(GetU16(z, c + 8), 0x0808);
    EXPECT_EQ(GetU32(z, c + 16), crc);
    EXPECT_EQ(GetU32(z, c + 20), comp);
    EXPECT_EQ(GetU32(z, c + 24), content.size());
    EXPECT_EQ(GetU32(z, c + 42), h);
}

// Byte images of the extra blocks and of a central header whose fields lie,
// since tests of the reader's hostile-input handling are built from them.
TEST(ZipBuilder, ExtraBlocksAndLiesAreWrittenExactly) {
    const struct {
        const char* label;
        Bytes got;
        const char* want;
    } cases[] = {
        {"zip64 comp+disk", zt::Zip64Extra({}, 0x0102030405060708ull, {}, 9),
         "01 00 0C 00 08 07 06 05 04 03 02 01 09 00 00 00"},
        {"zip64 empty", zt::Zip64Extra({}, {}, {}, {}), "01 00 00 00"},
        {"unicode", zt::UnicodeNameExtra(u"\u00E9\U0001F600"), "4E 55 0E 00 4E 55 43 58 03 00 00 00 E9 00 3D D8 00 DE"},
        {"unicode lies", zt::UnicodeNameExtra(u"a", 0x11223344, 7), "4E 55 0A 00 44 33 22 11 07 00 00 00 61 00"},
        {"aes", zt::AesExtra(3, 8), "01 99 07 00 02 00 41 45 03 08 00"},
        {"declared size", zt::ExtraBlock(0x1234, {0xAA, 0xBB}, 0x0100), "34 12 00 01 AA BB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, Hex(c.want)) << c.label;

    // Lies reach only the central header; a disk-number marker on a ZIP64
    // entry adds the 4-byte disk value after the three 8-byte values.
    zt::EntryDef e;
    e.name = "x";
    e.data = zt::ToBytes("xyz");
    e.zip64 = true;
    e.centralCrc = 0xDEADBEEF;
    e.centralCompSize = 1;
    e.centralDisk = 0xFFFF;
    zt::ZipBuilder zb;
    zb.Add(e).EndEntries(7);
    const Bytes z = zb.Build();
    const zt::Layout& L = zb.LastLayout();
    const uint64_t c = L.centralHeader[0];
    EXPECT_EQ(GetU32(z, c + 16), 0xDEADBEEFu);
    EXPECT_EQ(GetU32(z, L.localHeader[0] + 14), zt::Crc32(e.data));
    EXPECT_EQ(GetU32(z, c + 20), 1u);
    EXPECT_EQ(GetU32(z, c + 24), 0xFFFFFFFFu);
    EXPECT_EQ(GetU16(z, c + 34), 0xFFFF);
    EXPECT_EQ(Bytes(z.begin() + c + 47, z.begin() + c + 47 + 24), zt::Zip64Extra(3, {}, 0, 0));
    EXPECT_EQ(GetU16(z, L.endRecord + 8), 7);
    EXPECT_EQ(GetU16(z, L.endRecord + 10), 7);

    // Text helpers keep every UTF-16 string, lone surrogates included.
    const std::u16string texts[] = {u"plain", u"\u00E1rv\u00EDzt\u0171r\u0151", u"\U0001F600",
                                    u"a\xD800"
                                    "b",
                                    u"\xDC00"};
    for (const auto& t : texts) EXPECT_EQ(zt::U16(zt::U8(t)), t);
    EXPECT_EQ(zt::U8(u"\u0151"), "\xC5\x91");
    EXPECT_EQ(zt::U16("\xFF"), u"\uFFFD");
}

}  // namespace
