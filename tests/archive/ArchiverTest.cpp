// The archive component: defaults, open and close, and their errors.
#include <gtest/gtest.h>

#include <clocale>

#include "archive/Archiver.h"
#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"
#include "support/EngineTest.h"

using namespace za;
using namespace zt;

namespace {

TEST(Archiver, Defaults) {
    TZipArchiver a(nullptr);
    EXPECT_FALSE(a.ExtractCorruptedFiles());
    EXPECT_TRUE(a.OpenCorruptedArchives());
    EXPECT_EQ(a.CompressionLevel(), clFastest);
    EXPECT_EQ(a.CompressionMode(), 1);
    EXPECT_EQ(a.CompressionMethod(), 8);
    EXPECT_EQ(a.Zip64Mode(), zmDisabled);
    EXPECT_TRUE(a.UnicodeFilenames());
    EXPECT_EQ(a.EncryptionMethod(), caPkzipClassic);
    EXPECT_EQ(a.SpanningMode(), smNone);
    EXPECT_FALSE(a.Active());
    const TZAOptions& o = a.Options();
    EXPECT_EQ(o.StorePath(), spRelativePath);
    EXPECT_TRUE(o.Recurse());
    EXPECT_EQ(o.ShareMode(), smShareDenyNone);
    EXPECT_EQ(o.OverwriteMode(), omAlways);
    EXPECT_TRUE(o.CreateDirs() && o.ReplaceReadOnly() && o.SetAttributes() && o.FlushBuffers() && o.OEMFileNames());
    EXPECT_EQ(o.SearchAttr(), 10431);
    TZABaseArchiver base(nullptr);
    EXPECT_EQ(base.Zip64Mode(), zmAuto);
    EXPECT_EQ(base.CompressionMethod(), 0xFFFF);
}

TEST(Archiver, CurrentVersionIgnoresTheLocaleSeparator) {
    TZipArchiver a(nullptr);
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* loc : {"de_DE.UTF-8", "hu_HU.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, loc)) break;
    EXPECT_EQ(a.CurrentVersion(), u"5.01 ");
    a.SetCurrentVersion(u"9.99");
    EXPECT_EQ(a.CurrentVersion(), u"5.01 ");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(Archiver, CompressionSettingsKeepEachOtherInStep) {
    TZipArchiver a(nullptr);
    const std::pair<uint8_t, TZACompressionLevel> modes[] = {{0, clNone}, {3, clFastest}, {4, clNormal}, {9, clMax}};
    for (auto [mode, level] : modes) {
        a.SetCompressionMode(mode);
        EXPECT_EQ(a.CompressionLevel(), level);
    }
    EXPECT_EQ(a.CompressionMethod(), 8);
    a.SetCompressionLevel(clNone);
    EXPECT_EQ(a.CompressionMode(), 0);
    EXPECT_EQ(a.CompressionMethod(), 0);
    a.SetName(u"ZipArchiver");
    EXPECT_EQ(ExpectZAError([&] { a.SetCompressionMode(10); }, 5),
              "ZipArchiver: Invalid compression mode. Mode must be in [0-9] range - Native error: 00005");
}

TEST(Archiver, OpenErrors) {
    TempDir dir;
    TZipArchiver a(nullptr);
    a.SetName(u"ZipArchiver");
    a.SetFileName(dir.u16("sub") + u"\\");  // a folder path: no file-name part
    EXPECT_EQ(ExpectZAError([&] { a.OpenArchive(); }, 9),
              "ZipArchiver: File name is blank. Specify appropriate file name - Native error: 00009");
    ExpectZAError([&] { a.OpenArchive(fmOpenRead); }, 10);

    const std::u16string missing = dir.u16("missing.zip");
    a.SetFileName(missing);
    EXPECT_EQ(ExpectZAError([&] { a.OpenArchive(0x22); }, 12),
              "ZipArchiver: File \"" + U8(missing) + "\" not found - Native error: 00012");
    a.SetInMemory(true);
    WriteFile(dir.path() / "there.zip", ZipBuilder().AddFile("a", "a").Build());
    a.SetFileName(dir.u16("there.zip"));
    ExpectZAError([&] { a.OpenArchive(0x22); }, 28);

    // Not an archive: 48 in strict mode, the rebuild's 35 otherwise.
    WriteFile(dir.path() / "text.zip", ToBytes("just some text, no archive at all"));
    TZipArchiver b(nullptr);
    b.SetFileName(dir.u16("text.zip"));
    b.SetOpenCorruptedArchives(false);
    ExpectZAError([&] { b.OpenArchive(); }, 48);
    EXPECT_FALSE(b.Active());
    b.SetOpenCorruptedArchives(true);
    ExpectZAError([&] { b.OpenArchive(); }, 35);
    EXPECT_FALSE(b.Active());
}

TEST(Archiver, OpenWithoutModeCreatesAMissingArchive) {
    TempDir dir;
    TZipArchiver a(nullptr);
    a.SetFileName(dir.u16("new.zip"));
    a.OpenArchive();
    EXPECT_TRUE(a.Active());
    EXPECT_EQ(a.FileCount(), 0);
    a.CloseArchive();
    // Closing gave the new file its empty directory.
    EXPECT_EQ(ReadFile(dir.path() / "new.zip").size(), 22u);
    a.OpenArchive();
    EXPECT_EQ(a.FileCount(), 0);
}

TEST(Archiver, OpenCloseReopenAndAfterOpen) {
    TempDir dir;
    WriteFile(dir.path() / "a.zip", ZipBuilder().AddFile("a", "a").Build());
    WriteFile(dir.path() / "b.zip", ZipBuilder().AddFile("b1", "b").AddFile("b2", "b").Build());
    TZipArchiver a(nullptr);
    int opened = 0;
    a.AfterOpen = [&](TZABaseArchiver& sender) {
        EXPECT_EQ(&sender, &a);
        EXPECT_TRUE(sender.Active());
        ++opened;
    };
    a.SetFileName(dir.u16("a.zip"));
    a.OpenArchive();
    EXPECT_EQ(a.FileCount(), 1);
    try {
        a.SetSpanningMode(smSplitting);
        ADD_FAILURE();
    } catch (const EPlainError& e) {
        EXPECT_STREQ(e.what(), "Cannot set spanning mode on open archive");  // a plain error, not an engine error
    }
    EXPECT_EQ(a.SpanningMode(), smNone);
    a.SetFileName(dir.u16("b.zip"));
    a.OpenArchive();  // closes a.zip first
    EXPECT_EQ(a.FileCount(), 2);
    EXPECT_EQ(opened, 2);
    a.CloseArchive();
    EXPECT_FALSE(a.Active());
    EXPECT_EQ(a.DMHandle(), nullptr);
    EXPECT_EQ(a.CompressedStream(), nullptr);
    ExpectZAError([&] { a.CheckInactive(); }, 13);
    TZAArchiveItem f;
    ExpectZAError([&] { a.FindFirst(u"*.*", f, 63, u""); }, 13);
    a.CloseArchive();  // closing twice is harmless
}

TEST(Archiver, SfxNameRecognition) {
    const std::pair<const char16_t*, bool> names[] = {{u"setup.exe", true},  {u"SETUP.EXE", true}, {u"a.ExE", true},
                                                      {u"a.exe.zip", false}, {u"a.zip", false},    {u"exe", false}};
    for (auto [name, sfx] : names) EXPECT_EQ(TZABaseArchiver::IsSFXArchive(name), sfx) << U8(name);
}

TEST(Archiver, ReadOnlyFallbackWhenWritingIsRefused) {
    TempDir dir;
    WriteFile(dir.path() / "ro.zip", ZipBuilder().AddFile("a", "a").Build());
    ASSERT_TRUE(WFileSetAttr(dir.u16("ro.zip"), faReadOnly));
    TZipArchiver a(nullptr);
    a.SetFileName(dir.u16("ro.zip"));
    a.OpenArchive();  // read/write is refused; read-only succeeds
    EXPECT_EQ(a.FileCount(), 1);
    a.CloseArchive();
    WFileSetAttr(dir.u16("ro.zip"), 0);
}

TEST(Archiver, InMemoryRoundTrip) {
    TempDir dir;
    WriteFile(dir.path() / "m.zip", ZipBuilder().AddFile("a", "a").AddFile("b", "b").Build());
    TZipArchiver a(nullptr);
    a.SetFileName(dir.u16("m.zip"));
    a.OpenArchive();
    a.SetInMemory(true);
    EXPECT_TRUE(a.Active());
    EXPECT_EQ(a.FileCount(), 2);
    a.SetFileName(dir.u16("copy.zip"));
    a.SetInMemory(false);  // written to a new file and reopened from it
    EXPECT_EQ(a.FileCount(), 2);
    EXPECT_EQ(ReadFile(dir.path() / "copy.zip"), ReadFile(dir.path() / "m.zip"));
}

}  // namespace
