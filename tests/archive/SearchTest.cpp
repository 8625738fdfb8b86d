// The search record: fields of a found entry, continuation, interleaving.
#include <gtest/gtest.h>

#include "archive/Archiver.h"
#include "support/EngineTest.h"

using namespace za;
using namespace zt;

namespace {

TEST(Search, ResultFields) {
    TempDir dir;
    ZipBuilder zb;
    const Bytes text(1000, 'q');
    zb.Add({.name = "docs/sub/a.txt",
            .data = text,
            .method = 8,
            .modTime = 0x7A3C,
            .modDate = 0x5B8C,
            .externalAttr = 0x21,
            .comment = "entry note"});
    zb.Add({.name = "docs/sub/", .externalAttr = 0x10});
    zb.Add({.name = "empty", .data = {}});
    zb.Add({.name = "enc", .data = ToBytes("abc"), .rawCompressed = Bytes(15, 0xEE), .flags = 1});
    zb.Add({.name = "huge", .data = Bytes(10, 1), .zip64 = true});
    auto arc = OpenBytes(dir, zb.Build());

    TZAArchiveItem f;
    ASSERT_TRUE(arc->FindFirst(u"*.*", f, 63, u""));
    EXPECT_EQ(f.FileName, u"a.txt");
    EXPECT_EQ(f.StoredPath, u"docs\\sub\\");
    EXPECT_EQ(f.UncompressedSize, 1000);
    EXPECT_EQ(f.CompressedSize, static_cast<int64_t>(DeflateRaw(text).size()));
    EXPECT_NEAR(f.CompressionRate, (1.0 - f.CompressedSize / 1000.0) * 100, 1e-9);
    EXPECT_FALSE(f.Encrypted);
    EXPECT_EQ(f.LastModFileDate, 0x5B8C);
    EXPECT_EQ(f.LastModFileTime, 0x7A3C);
    EXPECT_EQ(static_cast<uint32_t>(f.CRC), Crc32(text));
    EXPECT_EQ(f.ExternalFileAttributes, 0x21u);
    EXPECT_EQ(f.Comment, "entry note");

    ASSERT_TRUE(arc->FindNext(f));
    EXPECT_EQ(f.FileName, u"sub");
    EXPECT_EQ(f.StoredPath, u"docs\\");
    ASSERT_TRUE(arc->FindNext(f));
    EXPECT_EQ(f.FileName, u"empty");
    EXPECT_EQ(f.StoredPath, u"");
    EXPECT_EQ(f.CompressionRate, 100);
    ASSERT_TRUE(arc->FindNext(f));
    EXPECT_TRUE(f.Encrypted);
    EXPECT_EQ(f.CompressionRate, 0);  // larger than its content
    ASSERT_TRUE(arc->FindNext(f));
    EXPECT_EQ(f.UncompressedSize, 10);
    EXPECT_EQ(f.CompressedSize, 10);
    const int32_t last = f.Handle.ItemNo;
    EXPECT_FALSE(arc->FindNext(f));
    EXPECT_EQ(f.Handle.ItemNo, last + 1);
    EXPECT_EQ(f.FileName, u"huge");  // untouched by the failed step
    EXPECT_FALSE(arc->FindNext(f));
}

TEST(Search, StoredMaskAndSettings) {
    TempDir dir;
    auto arc = OpenBytes(dir, ZipBuilder().AddFile("a", "a").Build());
    TZAArchiveItem f;
    EXPECT_FALSE(arc->FindFirst(u"C:\\docs\\*.txt", f, 0x21, u"*.tmp"));
    EXPECT_EQ(std::u16string(f.Handle.CFindMask), u"/docs/*.txt");
    EXPECT_TRUE(f.Handle.FWildCards);
    EXPECT_EQ(f.Handle.FFindAttr, 0x21);
    EXPECT_EQ(f.Handle.ExclusionMask, u"*.tmp");
    arc->Options().SetStorePath(spFullPathWithDrive);
    arc->FindFirst(u"C:\\docs\\x.txt", f, 63, u"");
    EXPECT_EQ(std::u16string(f.Handle.CFindMask), u"C:/docs/x.txt");
    EXPECT_FALSE(f.Handle.FWildCards);
    arc->FindFirst(u"\\\\server\\share\\dir\\*", f, 63, u"");
    EXPECT_EQ(std::u16string(f.Handle.CFindMask), u"//server/share/dir/*");
    arc->Options().SetStorePath(spRelativePath);
    arc->FindFirst(u"\\\\server\\share\\dir\\*", f, 63, u"");
    EXPECT_EQ(std::u16string(f.Handle.CFindMask), u"/dir/*");
    // A mask longer than the record holds selects nothing.
    EXPECT_FALSE(arc->FindFirst(std::u16string(300, u'*'), f, 63, u""));
}

TEST(Search, InterleavedSearchesAndEmptyArchives) {
    TempDir dir;
    auto arc = OpenBytes(dir, ZipBuilder().AddFile("a.txt", "1").AddFile("b.doc", "2").AddFile("c.txt", "3").Build());
    TZAArchiveItem txt, all;
    ASSERT_TRUE(arc->FindFirst(u"*.txt", txt, 63, u""));
    ASSERT_TRUE(arc->FindFirst(u"*", all, 63, u""));
    ASSERT_TRUE(arc->FindNext(all));
    EXPECT_EQ(all.FileName, u"b.doc");
    ASSERT_TRUE(arc->FindNext(txt));
    EXPECT_EQ(txt.FileName, u"c.txt");
    ASSERT_TRUE(arc->FindNext(all));
    EXPECT_EQ(all.FileName, u"c.txt");

    auto empty = OpenBytes(dir, ZipBuilder().Build(), true, "empty.zip");
    TZAArchiveItem f;
    EXPECT_FALSE(empty->FindFirst(u"*.*", f, 63, u""));
}

}  // namespace
