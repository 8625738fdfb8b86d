// Decompressing entries: stored and deflated data across blocks, progress,
// the size and CRC-32 checks, unsupported methods, short and overlong data.
#include <gtest/gtest.h>

#include <zlib.h>

#include "archive/Archiver.h"
#include "archive/Crc32.h"
#include "archive/NullStream.h"
#include "platform/Streams.h"
#include "support/EngineTest.h"

using namespace za;
using namespace zt;

namespace {

// Decompresses entry i into memory; returns the bytes, or the engine error
// number through *native.
Bytes Decompress(TZABaseArchiver& arc, int32_t i, int* native = nullptr) {
    TMemoryStream out;
    try {
        arc.ExtractItem(i, out);
        if (native) *native = 0;
    } catch (const EZAException& e) {
        if (native) *native = e.NativeError;
        else ADD_FAILURE() << e.what();
    }
    return out.Data();
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    uint32_t x = 12345;
    for (auto& c : b) {
        x = x * 1103515245 + 12345;
        c = static_cast<uint8_t>((x >> 16) % 7 == 0 ? x >> 8 : 'a' + (x >> 20) % 5);
    }
    return b;
}

TEST(Crc, TableRoutineAndZlibAgree) {
    const Bytes nine = ToBytes("123456789");
    EXPECT_EQ(CRC32(0xFFFFFFFFu, nine.data(), 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
    // Every length and alignment around the 16- and 64-byte steps of the
    // folding routine, from any start register.
    const Bytes data = Pattern(100003);
    for (size_t offset : {0, 1, 7, 15}) {
        for (size_t len : {0, 1, 15, 16, 63, 64, 65, 79, 80, 127, 128, 129, 1000, 4097, 100003 - 15}) {
            for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
                uint32_t fast = start;
                UpdateCRC32(data.data() + offset, static_cast<int64_t>(len), fast);
                EXPECT_EQ(fast, CRC32(start, data.data() + offset, static_cast<int64_t>(len))) << offset << "/" << len;
            }
        }
    }
    EXPECT_EQ(UpdCRC(0x31, 0xFFFFFFFFu), CRC32(0xFFFFFFFFu, "1", 1));
    EXPECT_EQ(CRC32(7, nullptr, 5), 7u);
    EXPECT_EQ(GetZlibStreamHeader(1), 0x0178);
    EXPECT_EQ(GetZlibStreamHeader(9), 0xDA78);
    EXPECT_EQ(GetZlibStreamHeader(5), 0x9C78);
    EXPECT_EQ(GetZlibStreamHeader(3), 0x5E78);
    EXPECT_EQ(GetZlibStreamHeader(10), 0);
}

TEST(Decompress, DataAcrossBlockBoundaries) {
    TempDir dir;
    const Bytes zeros(1048576 + 31, 0);
    const Bytes mixed = Pattern(2500000);
    const Bytes stored = Pattern(3 * 1048576 + 1);
    ZipBuilder zb;
    zb.Add({.name = "zeros", .data = zeros, .method = 8});
    zb.Add({.name = "mixed", .data = mixed, .method = 8});
    zb.Add({.name = "stored", .data = stored});
    zb.Add({.name = "empty-stored", .data = {}});
    zb.Add({.name = "empty-deflated", .data = {}, .method = 8, .rawCompressed = Bytes{0x03, 0x00}});
    auto arc = OpenBytes(dir, zb.Build());
    EXPECT_EQ(Decompress(*arc, 0), zeros);
    EXPECT_EQ(Decompress(*arc, 1), mixed);
    EXPECT_EQ(Decompress(*arc, 2), stored);
    EXPECT_TRUE(Decompress(*arc, 3).empty());
    EXPECT_TRUE(Decompress(*arc, 4).empty());
}

TEST(Decompress, ProgressReportsOfAStoredEntry) {
    TempDir dir;
    auto arc = OpenBytes(dir, ZipBuilder().Add({.name = "s", .data = Pattern(3 * 1048576 + 1)}).Build());
    std::vector<double> reports;
    arc->OnFileProgress = [&](TZABaseArchiver&, const std::u16string&, double p, TZAProcessOperation, TZAProgressPhase phase,
                              bool&) {
        if (phase == ppProcess) reports.push_back(p);
    };
    TempDir out;
    arc->SetBaseDir(out.u16());
    arc->ExtractFiles(u"*.*", 63, u"");
    // 16 chunks of 65535 and one of 16 bytes per full block, one chunk for
    // the last byte.
    ASSERT_EQ(reports.size(), 52u);
    EXPECT_NEAR(reports.front(), 65535.0 / (3 * 1048576 + 1) * 100, 1e-9);
    EXPECT_DOUBLE_EQ(reports.back(), 100.0);
}

TEST(Decompress, FailuresTable) {
    TempDir dir;
    const Bytes text = ToBytes("some text some text some text");
    Bytes deflated = DeflateRaw(text);
    Bytes threeExtra = deflated, fourExtra = deflated;
    threeExtra.insert(threeExtra.end(), {1, 2, 3});
    fourExtra.insert(fourExtra.end(), {1, 2, 3, 4});
    ZipBuilder zb;
    zb.Add({.name = "bad-crc", .data = text, .method = 8, .centralCrc = 0x12345678});
    zb.Add({.name = "bad-size", .data = text, .method = 8, .centralUncompSize = 5});
    zb.Add({.name = "deflate64", .data = text, .method = 9});
    zb.Add({.name = "bzip2", .data = text, .method = 12});
    zb.Add({.name = "three-extra", .data = text, .method = 8, .rawCompressed = threeExtra});
    zb.Add({.name = "four-extra", .data = text, .method = 8, .rawCompressed = fourExtra});
    zb.Add({.name = "garbage", .data = text, .method = 8, .rawCompressed = Bytes(40, 0xFF)});
    auto arc = OpenBytes(dir, zb.Build());
    struct Case {
        int index;
        int native;
    } cases[] = {{0, 8}, {1, 8}, {2, 55}, {3, 8}, {4, 0}, {5, 0}, {6, 8}};
    for (const Case& c : cases) {
        int native = -1;
        const Bytes out = Decompress(*arc, c.index, &native);
        EXPECT_EQ(native, c.native) << U8(arc->DMHandle()->CDir->GetItemPtr(c.index).Name);
        if (c.index == 2 || c.index == 3) {
            EXPECT_TRUE(out.empty());
        }
    }
    try {
        TNullStream sink;
        arc->ExtractItem(2, sink);
    } catch (const EZAException& e) {
        EXPECT_STREQ(e.what(), "Deflate64 compression method is not supported - Native error: 00055");
    }
    try {
        TNullStream sink;
        arc->ExtractItem(0, sink);
    } catch (const EZAException& e) {
        EXPECT_STREQ(e.what(),
                     "ZipArchiver: Invalid size or check sum of file or unsupported compression format - Native error: 00008");
    }
    ExpectZAError([&] { TNullStream s; arc->ExtractItem(99, s); }, 16);

    // With ExtractCorruptedFiles the bytes arrive and nothing is raised.
    arc->SetExtractCorruptedFiles(true);
    int native = -1;
    EXPECT_EQ(Decompress(*arc, 0, &native), text);
    EXPECT_EQ(native, 0);
}

TEST(Decompress, DataNeverReachesIntoTheDirectory) {
    TempDir dir;
    const Bytes text = ToBytes("exactly this much");
    // The directory claims more compressed bytes than lie before it.
    auto arc = OpenBytes(dir, ZipBuilder().Add({.name = "a", .data = text, .centralCompSize = 5000}).Build());
    int native = -1;
    const Bytes out = Decompress(*arc, 0, &native);
    EXPECT_EQ(native, 0);  // the data really ends at the directory
    EXPECT_EQ(out, text);
}

TEST(Decompress, ArchiveCutInsideTheData) {
    TempDir dir;
    ZipBuilder zb;
    zb.Add({.name = "big", .data = Pattern(200000), .method = 8});
    Bytes b = zb.Build();
    // Cut 10 bytes before the end of the data: the header still passes the
    // rebuild's size test, but its data is short.
    b.resize(zb.LastLayout().data[0] + GetU32(b, 18) - 10);
    auto arc = OpenBytes(dir, b, true);
    int native = -1;
    Decompress(*arc, 0, &native);
    EXPECT_EQ(native, 8);
}

TEST(Decompress, LocalHeaderPastTheEndIsAReadError) {
    TempDir dir;
    auto arc = OpenBytes(dir, ZipBuilder().Add({.name = "a", .data = ToBytes("x"), .centralOffset = 0x7FFFFFF0}).Build());
    TNullStream sink;
    EXPECT_THROW(arc->ExtractItem(0, sink), EReadError);
    // A ZIP64 offset that reads as negative is past the end as well.
    auto huge = OpenBytes(dir, ZipBuilder()
                                   .Add({.name = "a", .data = ToBytes("x"),
                                         .centralExtra = Zip64Extra({}, {}, 0x8000000000000000ull, {}),
                                         .centralOffset = 0xFFFFFFFF})
                                   .Build(),
                          true, "huge.zip");
    EXPECT_THROW(huge->ExtractItem(0, sink), EReadError);
}

}  // namespace
