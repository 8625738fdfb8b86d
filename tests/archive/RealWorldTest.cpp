// Archives written by other tools (zip, 7z, bsdtar, Python's zipfile) at test
// time by tests/fixtures/make-fixtures.sh: the directory as the engine reads
// it agrees with zipfile's listing, and extraction gives the bytes unzip
// gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "archive/Archiver.h"
#include "platform/Streams.h"
#include "support/EngineTest.h"
#include "support/MiniJson.h"

using namespace za;
using namespace zt;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Fixtures(const std::string& suffix) {
    std::vector<fs::path> found;
    const fs::path dir = FixtureDir();
    if (dir.empty() || !fs::is_directory(dir)) return found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name.rfind("enc_", 0) != 0)
            found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string Text(const fs::path& p) {
    const Bytes b = ReadFile(p);
    return std::string(b.begin(), b.end());
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(RealWorld, DirectoryAgreesWithZipfile) {
    const auto listings = Fixtures(".json");
    if (listings.empty()) GTEST_SKIP() << "no fixtures (ZA_FIXTURE_DIR unset)";
    for (const fs::path& json : listings) {
        fs::path zip = json;
        zip.replace_extension(".zip");
        SCOPED_TRACE(zip.filename().string());
        const JsonValue view = ParseJson(Text(json));
        TZipArchiver arc(nullptr);
        arc.SetFileName(zip.u16string());
        arc.OpenArchive(fmOpenRead);
        const JsonValue& entries = view["entries"];
        ASSERT_EQ(arc.FileCount(), static_cast<int32_t>(entries.items.size()));
        EXPECT_EQ(arc.Comment(), view["comment"].text);  // the comments are ASCII
        for (size_t i = 0; i < entries.items.size(); ++i) {
            const JsonValue& e = entries.items[i];
            const TDirItem& item = arc.DMHandle()->CDir->GetItemPtr(static_cast<int32_t>(i));
            // zipfile reads names without the UTF-8 flag as code page 437;
            // the engine reads them through the system's OEM page, which is
            // 437 only by default, so only ASCII and flagged names are sure
            // to read the same in both.
            const bool utf8 = (static_cast<int>(e["flags"].number) & 0x800) != 0;
            if (utf8 || IsAscii(e["name"].text)) {
                EXPECT_EQ(U8(item.Name), e["name"].text);
            }
            EXPECT_EQ(item.UncompressedSize(), static_cast<int64_t>(e["size"].number)) << e["name"].text;
            EXPECT_EQ(item.CompressedSize(), static_cast<int64_t>(e["packed"].number)) << e["name"].text;
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08x", item.CentralDir.crc32);
            EXPECT_EQ(crc, e["crc32"].text) << e["name"].text;
            EXPECT_EQ(+item.CentralDir.compMethod, static_cast<uint16_t>(e["method"].number));
        }
    }
}

TEST(RealWorld, ExtractionGivesTheBytesUnzipGives) {
    bool any = false;
    for (const fs::path& zip : Fixtures(".zip")) {
        fs::path expected = zip;
        expected.replace_extension(".expected");
        if (!fs::is_directory(expected)) continue;
        any = true;
        SCOPED_TRACE(zip.filename().string());
        TempDir out;
        TZipArchiver arc(nullptr);
        arc.SetFileName(zip.u16string());
        arc.SetBaseDir(out.u16());
        std::vector<std::string> failures;
        arc.OnProcessFileFailure = [&](TZABaseArchiver&, const std::u16string& name, TZAProcessOperation, int32_t,
                                       int32_t, const std::u16string& message, TZAAction& action) {
            // Names stored in UTF-8 without the flag decode with '?' where
            // the ANSI page lacks a character, which Windows refuses in a
            // file name; such entries are compared nowhere (see above).
            if (IsAscii(U8(name))) failures.push_back(U8(name) + ": " + U8(message));
            action = fxaIgnore;
        };
        arc.OpenArchive(fmOpenRead);
        arc.ExtractFiles(u"*.*", 63, u"");
        EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures.front());
        // Every file unzip wrote is here with the same bytes (names compared
        // where both tools decode them alike: see above).
        for (const auto& e : fs::recursive_directory_iterator(expected)) {
            if (!e.is_regular_file()) continue;
            const fs::path rel = fs::relative(e.path(), expected);
            if (!IsAscii(rel.string())) continue;
            ASSERT_TRUE(fs::exists(out.path() / rel)) << rel;
            EXPECT_EQ(ReadFile(out.path() / rel), ReadFile(e.path())) << rel;
        }
    }
    if (!any) GTEST_SKIP() << "no extracted fixtures";
}

}  // namespace
