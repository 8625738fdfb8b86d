// Archives made on Unix: permission bits, symbolic links made only where
// they stay below the base folder, and names stored in UTF-8 without the
// flag. Where Windows (and so Wine) has no Unix modes or links, a row says so
// and is skipped, or checks the documented behaviour there instead.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "archive/Archiver.h"
#include "platform/FileLayer.h"
#include "platform/TextServices.h"
#include "support/EngineTest.h"

using namespace za;
using namespace zt;
namespace fs = std::filesystem;

namespace {

constexpr uint16_t kMadeOnUnix = 3 << 8 | 30;
constexpr uint16_t kMadeOnMac = 19 << 8 | 30;
constexpr uint16_t kMadeOnDos = 20;

EntryDef UnixEntry(std::string name, std::string_view data, uint32_t mode, uint16_t madeBy = kMadeOnUnix) {
    const uint32_t dos = (mode & 0xF000) == 0x4000 ? 0x10 : 0;
    return {.name = std::move(name), .data = ToBytes(data), .versionMadeBy = madeBy, .externalAttr = mode << 16 | dos};
}

// An extraction into out/ inside a sandbox: nothing may appear beside out/.
struct UnixExtraction {
    TempDir archiveDir, sandbox;
    fs::path out = sandbox.path() / "out";
    std::unique_ptr<TZipArchiver> arc;
    std::vector<std::string> failures;  // "name|native"
    std::vector<std::string> messages;

    UnixExtraction(const Bytes& zip, bool restore) {
        arc = OpenBytes(archiveDir, zip);
        arc->SetBaseDir(out.u16string());
        arc->Options().SetRestoreUnixLinks(restore);
        arc->Options().SetRestoreUnixModes(restore);
        arc->OnProcessFileFailure = [this](TZABaseArchiver&, const std::u16string& name, TZAProcessOperation,
                                           int32_t native, int32_t, const std::u16string& text, TZAAction& action) {
            failures.push_back(U8(name) + "|" + std::to_string(native));
            messages.push_back(U8(text));
            action = fxaIgnore;
        };
        arc->ExtractFiles(u"*.*", 63, u"");
        std::vector<fs::path> beside;
        for (const auto& e : fs::directory_iterator(sandbox.path()))
            if (e.path() != out) beside.push_back(e.path());
        EXPECT_TRUE(beside.empty()) << beside.front();
    }
    fs::path Path(const std::string& rel) const { return out / PathFromU8(rel); }
};

unsigned PermsOf(const fs::path& p) {
    return static_cast<unsigned>(fs::symlink_status(p).permissions() & fs::perms::mask);
}

TEST(UnixEntries, ModesAreRestoredMaskedByTheUmask) {
    if (!WHasUnixFiles()) GTEST_SKIP() << "Windows files carry no Unix permission bits";
    struct Case {
        const char* name;
        uint32_t mode;  // as stored: type and bits
        uint16_t madeBy;
        unsigned restored;  // before the umask; 0: the system's default
        uint32_t dos = 0;   // MS-DOS attribute bits beside the mode
    } cases[] = {
        {"bin/run.sh", 0100755, kMadeOnUnix, 0755},
        {"secret", 0100600, kMadeOnUnix, 0600},
        {"mac.sh", 0100750, kMadeOnMac, 0750},
        {"setuid", 0104755, kMadeOnUnix, 0755},  // never setuid, setgid or sticky
        {"private/", 040700, kMadeOnUnix, 0700},
        {"ro/", 040555, kMadeOnUnix, 0555},  // filled before it loses its write bit
        {"ro/inside.txt", 0100444, kMadeOnUnix, 0444},
        {"dos.txt", 0100700, kMadeOnDos, 0},  // not made on Unix: the mode is not read
        {"typeless", 0000700, kMadeOnUnix, 0},
        // The mode is the one a new file has anyway, and the read-only bit
        // beside it makes the file read-only first: the mode still wins.
        {"rw-but-dos-ro", 0100666, kMadeOnUnix, 0666, 0x01},
    };
    ZipBuilder zb;
    for (const Case& c : cases) {
        EntryDef e = UnixEntry(c.name, c.name[std::strlen(c.name) - 1] == '/' ? "" : "x", c.mode, c.madeBy);
        e.externalAttr |= c.dos;
        zb.Add(e);
    }
    const Bytes zip = zb.Build();
    const unsigned umask = WGetUmask();
    for (const bool restore : {true, false}) {
        UnixExtraction x(zip, restore);
        EXPECT_TRUE(x.failures.empty()) << x.failures.front();
        for (const Case& c : cases) {
            const bool folder = c.name[std::strlen(c.name) - 1] == '/';
            const unsigned fallback = (folder ? 0777u : 0666u) & ~umask & ((c.dos & 0x01) ? ~0222u : ~0u);
            const unsigned expected = restore && c.restored ? c.restored & ~umask : fallback;
            EXPECT_EQ(PermsOf(x.Path(c.name)), expected) << c.name << (restore ? " restored" : " not restored");
        }
        EXPECT_EQ(ReadFile(x.Path("ro/inside.txt")), ToBytes("x"));
    }
}

TEST(UnixEntries, LinksAreMadeOnlyWhereTheyStayBelowTheBaseFolder) {
    struct Case {
        const char* name;
        const char* target;
        bool made;  // else refused with native error 65
    } cases[] = {
        {"rel", "data/file", true},
        {"sub/up", "../data/file", true},
        {"dangling", "data/missing", true},
        {"self", ".", true},
        {"abs", "/etc/passwd", false},
        {"climb", "../outside", false},
        {"sub/climb", "../../outside", false},
        {"backslash", "..\\outside", false},
        {"chain", "self/../outside", false},     // ".." after a link of the same archive
        {"late", "later/../../outside", false},  // ".." after a part not made yet
    };
    ZipBuilder zb;
    zb.Add(UnixEntry("data/file", "inside", 0100644));
    for (const Case& c : cases) zb.Add(UnixEntry(c.name, c.target, 0120777));
    // A link over the folder of a later entry: the entry is written into a
    // real folder first, and the link is then refused rather than replacing it.
    zb.Add(UnixEntry("into", "data", 0120777)).Add(UnixEntry("into/x.txt", "not through the link", 0100644));
    const Bytes zip = zb.Build();

    // Links written as files: the file "into" stands where the later entry
    // needs a folder.
    const std::vector<std::string> asFiles{"into\\x.txt|20"};
    UnixExtraction off(zip, false);
    EXPECT_EQ(off.failures, asFiles);
    for (const Case& c : cases) {
        EXPECT_FALSE(fs::is_symlink(off.Path(c.name))) << c.name;
        EXPECT_EQ(ReadFile(off.Path(c.name)), ToBytes(c.target)) << c.name;
    }

    UnixExtraction on(zip, true);
    if (!WHasUnixFiles()) {
        // Windows makes no links: the target's text is written as a file.
        EXPECT_EQ(on.failures, asFiles);
        for (const Case& c : cases) EXPECT_EQ(ReadFile(on.Path(c.name)), ToBytes(c.target)) << c.name;
        return;
    }
    std::vector<std::string> refused;
    for (const Case& c : cases) {
        if (c.made) {
            ASSERT_TRUE(fs::is_symlink(on.Path(c.name))) << c.name;
            EXPECT_EQ(fs::read_symlink(on.Path(c.name)).string(), c.target) << c.name;
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(on.Path(c.name)))) << c.name;
            refused.push_back(std::string(c.name) + "|65");
        }
    }
    for (std::string& r : refused)
        if (r.find('/') != std::string::npos) r[r.find('/')] = '\\';
    refused.push_back("into|19");
    EXPECT_EQ(on.failures, refused);
    EXPECT_EQ(on.messages.front(),
              "ZipArchiver: Link \"abs\" -> \"/etc/passwd\" leads outside the base folder - Native error: 00065");
    EXPECT_EQ(ReadFile(on.Path("rel")), ToBytes("inside"));
    EXPECT_EQ(ReadFile(on.Path("into/x.txt")), ToBytes("not through the link"));
    EXPECT_FALSE(fs::exists(on.Path("data/x.txt")));
}

// Links meet what the folder holds already: a link to outside is never
// gone through, a link already there with the same target is kept (a second
// extraction goes through), another link is never replaced, a file is.
TEST(UnixEntries, LinksMeetWhatIsThereAlready) {
    if (!WHasUnixFiles()) GTEST_SKIP() << "Windows makes no links";
    TempDir outside;
    const Bytes zip = ZipBuilder()
                          .Add(UnixEntry("data/file", "inside", 0100644))
                          .Add(UnixEntry("same", "data/file", 0120777))
                          .Add(UnixEntry("other", "data/file", 0120777))
                          .Add(UnixEntry("file", "data/file", 0120777))
                          .Add(UnixEntry("via", "found/x", 0120777))
                          .Add(UnixEntry("to-found", "found", 0120777))
                          .Add(UnixEntry("q", "missing/keep", 0120777))
                          .Build();
    TempDir archiveDir, sandbox;
    const fs::path out = sandbox.path() / "out";
    fs::create_directories(out / "data");
    fs::create_directory_symlink(outside.path(), out / "found");
    fs::create_symlink("data/file", out / "same");
    fs::create_symlink("data", out / "other");
    WriteFile(out / "file", ToBytes("a file"));
    auto arc = OpenBytes(archiveDir, zip);
    arc->SetBaseDir(out.u16string());
    arc->Options().SetRestoreUnixLinks(true);
    std::vector<std::string> failures;
    arc->OnProcessFileFailure = [&](TZABaseArchiver&, const std::u16string& name, TZAProcessOperation, int32_t native,
                                    int32_t, const std::u16string&, TZAAction& action) {
        failures.push_back(U8(name) + "|" + std::to_string(native));
        action = fxaIgnore;
    };
    const std::vector<std::string> expected{"other|19", "via|65", "to-found|65", "q|65"};
    for (int run = 0; run < 2; ++run) {
        failures.clear();
        arc->ExtractFiles(u"*.*", 63, u"");
        EXPECT_EQ(failures, expected) << "run " << run;
        EXPECT_EQ(fs::read_symlink(out / "same").string(), "data/file");
        EXPECT_EQ(fs::read_symlink(out / "other").string(), "data");
        EXPECT_EQ(fs::read_symlink(out / "file").string(), "data/file");
        EXPECT_TRUE(fs::is_empty(outside.path()));
    }
}

TEST(UnixEntries, NamesFromUnixHostsAreReadAsUtf8WithoutTheFlag) {
    const std::string utf8 = "utf/\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91.txt";  // "Árvíztűrő"
    const std::string notUtf8 = "oem/\x82t\x82.txt";                           // "été" in code page 437
    struct Case {
        std::string raw;
        uint16_t madeBy;
        bool asUtf8;
    } cases[] = {
        {utf8, kMadeOnUnix, true},
        {utf8, kMadeOnMac, true},
        {utf8, kMadeOnDos, false},
        {notUtf8, kMadeOnUnix, false},
        {"plain/ascii.txt", kMadeOnUnix, true},
    };
    ZipBuilder zb;
    for (const Case& c : cases) zb.Add({.name = c.raw, .data = ToBytes("x"), .versionMadeBy = c.madeBy});
    TempDir dir;
    auto arc = OpenBytes(dir, zb.Build());
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(c.asUtf8 ? c.raw : U8(OemToWide(c.raw)));
    EXPECT_EQ(EntryNames(*arc), expected);
    EXPECT_NE(expected[2], utf8);
}

// The same archive through bsdtar and through the engine gives the same
// tree: types, permission bits and link targets.
TEST(UnixEntries, AgreesWithBsdtar) {
    if (!WHasUnixFiles() || !HaveCommand("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    const Bytes zip = ZipBuilder()
                          .Add(UnixEntry("bin/", "", 040750))
                          .Add(UnixEntry("bin/tool", "#!/bin/sh\n", 0100755))
                          .Add(UnixEntry("etc/", "", 040700))
                          .Add(UnixEntry("etc/key", "k", 0100600))
                          .Add(UnixEntry("lib/libz.so.1", "z", 0100644))
                          .Add(UnixEntry("lib/libz.so", "libz.so.1", 0120777))
                          .Add(UnixEntry("lib/up", "../bin/tool", 0120777))
                          .Add(UnixEntry("ro/", "", 040555))
                          .Add(UnixEntry("ro/f", "f", 0100444))
                          .Add(UnixEntry("utf/\xC3\xA1rv\xC3\xADz", "x", 0100640))
                          .Build();
    UnixExtraction ours(zip, true);
    EXPECT_TRUE(ours.failures.empty());
    TempDir theirs;
    WriteFile(theirs.path() / "a.zip", zip);
    fs::create_directory(theirs.path() / "out");
    ASSERT_EQ(RunCommand("cd '" + theirs.path().string() + "/out' && LC_ALL=C.UTF-8 bsdtar -xf ../a.zip"), 0);
    // Run by root, bsdtar does not apply the umask: both are compared
    // through it.
    const unsigned umask = WGetUmask();
    const auto tree = [umask](const fs::path& root) {
        std::map<std::string, std::string> t;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& p = it->path();
            std::string what = std::to_string(PermsOf(p) & ~umask);
            if (fs::is_symlink(fs::symlink_status(p))) what = "-> " + fs::read_symlink(p).string();
            else if (fs::is_directory(p)) what += "/";
            t[p.lexically_relative(root).generic_string()] = what;  // links not followed
        }
        return t;
    };
    EXPECT_EQ(tree(ours.out), tree(theirs.path() / "out"));
}

}  // namespace
