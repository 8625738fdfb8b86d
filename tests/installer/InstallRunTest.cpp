// The install run and its package step, through the in-memory platform and
// the real engine on real folders: the installed layout from the real data
// package, update in place, payload variants, failed entries and packages,
// the font step, and the ways a run can break off.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "InstallerRig.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"

using namespace zt;
using namespace velmaro;

namespace {

// What the user reads, exactly.
const std::u16string kTitle = u"Az elektronikus pályázat kitöltő telepítője";
const std::u16string kSuccess =
    u"Telepítés sikeresen befejeződött.\r\n\r\nA kitöltőprogram használata elött \r\nkérjük indítsa újra a "
    u"számítógépét!";
const std::u16string kRunning =
    u"A telepítés nem lehetséges, mert a kitöltőprogram jelenleg is fut. Kérem lépjen ki a kitöltőprogramból és "
    u"futtassa újra a telepítőt.";
const std::u16string kNotAll =
    u"Nem minden fájlt sikerült telepíteni/felülírni. Kérem indítsa újra a számítógépét és futtassa újra a "
    u"telepítőt.";
const std::u16string kFontFailed =
    u"Betütípus telepítés nem sikerült! Valószínűleg nincs hozzá jogosultsága. Kérjük értesítse a rendszergazdát!";

// A parent folder with letters outside every single-byte code page.
constexpr const char* kParent = "Pályázat ő 中文";

const std::vector<std::string> kTopLevelFiles = {"IDAutomationHC39M_Free.ttf", "Kezikonyv.html", "QOR47LM.html",
                                                 "Velmaro.exe"};

struct Target {
    std::u16string parent;  // the folder chosen in the folder list
    std::u16string path;    // the installer's target folder, with its final '\'
    fs::path dir;
};

Target MakeParent(InstallerRig& rig) {
    fs::create_directories(rig.root.path() / PathFromU8(kParent));
    const std::u16string parent = rig.root.u16(kParent);
    return {parent, parent + u"\\Velmaro\\", rig.root.path() / PathFromU8(kParent) / "Velmaro"};
}

std::vector<std::string> SubFolders(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_directory()) names.push_back(U8(e.path().filename().u16string()));
    std::sort(names.begin(), names.end());
    return names;
}

// Makes a name in the target folder unusable for a file: a folder holding a
// file takes its place, so the engine cannot create the output there.
void Block(const fs::path& path) {
    fs::create_directories(path);
    WriteFile(path / "keep", ToBytes("x"));
}

// Checks what every run that reached its end has in common: one outcome
// message with the title as caption (after any earlier messages), the
// program started with "FIRST_RUN" in the target folder, the window closed
// and enabled.
void ExpectFinished(const InstallerRig& rig, const Target& t, const std::u16string& outcome) {
    ASSERT_FALSE(rig.mem.app.messages.empty());
    EXPECT_EQ(rig.mem.app.messages.back().text, outcome);
    for (const auto& m : rig.mem.app.messages) {
        EXPECT_EQ(m.caption, kTitle);
        EXPECT_FALSE(m.error) << U8(m.text);
    }
    ASSERT_EQ(rig.mem.shell.started.size(), 1u);
    const auto& s = rig.mem.shell.started[0];
    EXPECT_EQ(s.owner, &rig.main->Form());
    EXPECT_EQ(s.verb, u"open");
    EXPECT_EQ(s.file, t.path + u"Velmaro.exe");
    EXPECT_EQ(s.parameters, u"FIRST_RUN");
    EXPECT_EQ(s.directory, t.path);
    EXPECT_EQ(s.showCommand, 5);
    EXPECT_TRUE(rig.main->Form().Enabled());
    EXPECT_TRUE(static_cast<ui::MemForm&>(rig.main->Form()).closed);
    // The outcome is shown before the program starts, and the window closes
    // last.
    const auto& log = rig.mem.log;
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "message: " + U8(outcome));
    EXPECT_EQ(log[log.size() - 2].rfind("start: ", 0), 0u);
    EXPECT_EQ(log.back(), "close: TfrmMain");
    const TInstallOutcome code =
        outcome == kSuccess ? ioInstalled : (outcome == kRunning ? ioProgramRunning : ioNotAllFiles);
    EXPECT_EQ(rig.main->Outcome(), code);  // the exit code
}

TEST(InstallRun, FreshInstallOfTheRealPayload) {
    const Bytes& payload = RealPayload();
    InstallerRig rig(payload);
    const Target t = MakeParent(rig);
    TfrmMain& m = rig.InstallBelow(t.parent);

    EXPECT_EQ(m.TargetPath(), t.path);
    ExpectFinished(rig, t, kSuccess);
    EXPECT_EQ(rig.MessageTexts().size(), 1u);
    EXPECT_TRUE(rig.prompts.confirmTexts.empty());

    // Top-level files, byte for byte; nothing else lies in the folder.
    EXPECT_EQ(FilesIn(t.dir), kTopLevelFiles);
    for (const std::string& name : kTopLevelFiles)
        EXPECT_EQ(ReadFile(t.dir / name), ZipEntryData(payload, name)) << name;
    EXPECT_EQ(SubFolders(t.dir), (std::vector<std::string>{"Adatlap", "Kezikonyv_elemei", "PyLib", "Torzs"}));

    // Each nested package unpacked completely into its own folder.
    const std::pair<const char*, size_t> nested[] = {{"Kezikonyv_elemei", 56}, {"Adatlap", 19}, {"PyLib", 22}};
    for (const auto& [folder, count] : nested) {
        const Bytes package = ZipEntryData(payload, std::string(folder) + ".zip");
        const std::vector<std::string> names = ZipEntryNames(package);
        EXPECT_EQ(names.size(), count) << folder;
        EXPECT_EQ(FilesIn(t.dir / folder).size(), count) << folder;
        for (const std::string& name : names)
            EXPECT_EQ(ReadFile(t.dir / folder / PathFromU8(name)), ZipEntryData(package, name))
                << folder << "/" << name;
    }

    // The master-data package is stored as it is; no package is left.
    EXPECT_EQ(FilesIn(t.dir / "Torzs"), (std::vector<std::string>{"Torzs10028.pck"}));
    EXPECT_EQ(ReadFile(t.dir / "Torzs" / "Torzs10028.pck"), ZipEntryData(payload, "Torzs.zip"));
    EXPECT_TRUE(ZipFilesBelow(t.dir).empty());
    EXPECT_EQ(m.FileName(), u"DataPack.zip");

    EXPECT_EQ(rig.mem.files.attributes.at(t.path + u"PyLib"), za::faHidden | za::faSysFile);

    ASSERT_EQ(rig.mem.shell.links.size(), 1u);
    EXPECT_EQ(rig.mem.shell.links[0].path, t.path + u"Velmaro.exe");
    EXPECT_EQ(rig.mem.shell.links[0].workingDirectory, t.path);
    EXPECT_EQ(rig.mem.shell.links[0].fileName, rig.desktop + u"\\Velmaro.lnk");
    EXPECT_TRUE(fs::is_regular_file(rig.root.path() / "Desktop" / "Velmaro.lnk"));

    EXPECT_EQ(rig.mem.fonts.added, std::vector<std::u16string>{t.path + u"IDAutomationHC39M_Free.ttf"});
    EXPECT_EQ(rig.mem.fonts.broadcasts, 1);
    // Repaints: at the start, once per package unpacked, before the outcome.
    EXPECT_EQ(rig.mem.app.processMessages, 1 + 4 + 1);
}

TEST(InstallRun, UpdateInPlaceReplacesEverythingAndIgnoresAStalePackage) {
    const Bytes& payload = RealPayload();
    InstallerRig first(payload);
    const Target t = MakeParent(first);
    first.InstallBelow(t.parent);
    ASSERT_EQ(first.MessageTexts(), std::vector<std::u16string>{kSuccess});

    // Damage the installation, and leave the package of a run that broke off.
    WriteFile(t.dir / "Kezikonyv.html", ToBytes("old manual"));
    WriteFile(t.dir / "Torzs" / "Torzs10028.pck", ToBytes("old tables"));
    WriteFile(t.dir / "DataPack.zip", SmallPayload{}.Build());

    InstallerRig rig(payload);
    WriteFile(rig.root.path() / "Desktop" / "Velmaro.lnk", ToBytes("old shortcut"));
    rig.mem.registry.Set(u"Software\\Quenvar\\Velmaro", u"AppPath", t.path);
    TfrmMain& m = rig.Create();
    ASSERT_TRUE(m.pnlUpdate->Visible());
    EXPECT_EQ(m.lblPath->Caption(), t.path);
    rig.ClickRun();

    EXPECT_EQ(m.TargetPath(), t.path);
    ExpectFinished(rig, t, kSuccess);
    EXPECT_EQ(rig.MessageTexts().size(), 1u);
    EXPECT_FALSE(fs::exists(t.dir / "Velmaro"));  // no folder is made in update mode
    EXPECT_EQ(ReadFile(t.dir / "Kezikonyv.html"), ZipEntryData(payload, "Kezikonyv.html"));
    EXPECT_EQ(ReadFile(t.dir / "Torzs" / "Torzs10028.pck"), ZipEntryData(payload, "Torzs.zip"));
    EXPECT_EQ(FilesIn(t.dir), kTopLevelFiles);
    EXPECT_TRUE(ZipFilesBelow(t.dir).empty());
    EXPECT_NE(ReadFile(rig.root.path() / "Desktop" / "Velmaro.lnk"), ToBytes("old shortcut"));
}

TEST(InstallRun, PayloadVariants) {
    struct Case {
        const char* name;
        SmallPayload payload;
        std::vector<std::string> folders;
        std::vector<std::string> masterData;
        size_t fonts;
    };
    const Case cases[] = {
        {"as shipped", {}, {"Adatlap", "Kezikonyv_elemei", "PyLib", "Torzs"}, {"Torzs10028.pck"}, 1},
        {"with documents",
         {.documents = true},
         {"Adatlap", "Dokumentumok", "Kezikonyv_elemei", "PyLib", "Torzs"},
         {"Torzs10028.pck"},
         1},
        {"without the font", {.font = false}, {"Adatlap", "Kezikonyv_elemei", "PyLib", "Torzs"}, {"Torzs10028.pck"}, 0},
        {"without master data", {.masterData = false}, {"Adatlap", "Kezikonyv_elemei", "PyLib", "Torzs"}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRig rig(c.payload.Build());
        const Target t = MakeParent(rig);
        rig.InstallBelow(t.parent);
        ExpectFinished(rig, t, kSuccess);
        EXPECT_EQ(rig.MessageTexts().size(), 1u);
        EXPECT_EQ(SubFolders(t.dir), c.folders);
        EXPECT_EQ(FilesIn(t.dir / "Torzs"), c.masterData);
        EXPECT_EQ(rig.mem.fonts.added.size(), c.fonts);
        EXPECT_TRUE(ZipFilesBelow(t.dir).empty());
        if (c.payload.documents) {
            EXPECT_EQ(FilesIn(t.dir / "Dokumentumok"), (std::vector<std::string>{"Felhivas.pdf", "Melleklet.doc"}));
        }
    }
}

// Entries the engine could not write: its own prompt is shown, and the run's
// outcome tells that files are missing instead of reporting success. The
// program's entry reads as "running" only when its file is held open.
TEST(InstallRun, EntriesTheEngineCouldNotWrite) {
    struct Case {
        const char* name;
        std::vector<std::string> blocked;  // relative to the target folder
        bool held;                         // the program's file is held open
        za::TZAModalResult answer;
        std::u16string outcome;
    };
    const Case cases[] = {
        {"program running", {"Velmaro.exe"}, true, za::mrIgnore, kRunning},
        {"program file not replaced, not in use", {"Velmaro.exe"}, false, za::mrIgnore, kNotAll},
        {"another file", {"Kezikonyv.html"}, false, za::mrIgnore, kNotAll},
        {"a file of a nested package", {"Adatlap/FORM-1-10028.xta"}, false, za::mrIgnore, kNotAll},
        {"both: the program wins", {"QOR47LM.html", "Velmaro.exe"}, true, za::mrIgnore, kRunning},
        {"answered Abort", {"Kezikonyv.html"}, false, za::mrAbort, kNotAll},
        {"the font only", {"IDAutomationHC39M_Free.ttf"}, false, za::mrIgnore, kSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRig rig(SmallPayload{}.Build());
        const Target t = MakeParent(rig);
        for (const std::string& b : c.blocked) Block(t.dir / PathFromU8(b));
        if (c.held) rig.mem.files.heldOpen.insert(t.path + u"Velmaro.exe");
        for (size_t i = 0; i < c.blocked.size(); ++i) rig.prompts.confirmAnswers.push_back(c.answer);
        rig.InstallBelow(t.parent);

        ExpectFinished(rig, t, c.outcome);
        EXPECT_EQ(rig.MessageTexts().size(), 1u);
        ASSERT_EQ(rig.prompts.confirmTexts.size(), c.blocked.size());
        for (const std::u16string& text : rig.prompts.confirmTexts) {
            EXPECT_NE(text.find(u"Cannot create file"), std::u16string::npos) << U8(text);
            EXPECT_NE(text.find(u". File processing error, possibly disk is full"), std::u16string::npos) << U8(text);
        }
        // The rest was installed all the same.
        EXPECT_EQ(FilesIn(t.dir / "Torzs"), std::vector<std::string>{"Torzs10028.pck"});
    }
}

// Errors that leave the engine's extraction (a write error, an error raised
// by a handler) are pinned on the entry by its name, in any ASCII letter
// case; the program's entry counts as running only while its file is held.
TEST(InstallRun, ErrorsLeavingTheExtractionAreClassifiedByEntryName) {
    struct Case {
        const char* failing;
        bool writeError;  // else a handler's own error
        bool held;
        std::u16string outcome;
    };
    const Case cases[] = {
        {"VELMARO.exe", false, true, kRunning}, {"VELMARO.exe", true, false, kNotAll},
        {"VELMARO.exe", false, false, kNotAll}, {"idautomationhc39m_free.TTF", true, false, kSuccess},
        {"image002.jpg", true, false, kNotAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + (c.writeError ? " write error" : " handler") + (c.held ? " held" : ""));
        InstallerRig rig(SmallPayload{.exeName = "VELMARO.exe", .fontName = "idautomationhc39m_free.TTF"}.Build());
        const Target t = MakeParent(rig);
        if (c.held) rig.mem.files.heldOpen.insert(t.path + u"VELMARO.exe");
        TfrmMain& m = rig.Create();
        m.Dir->SetDirectory(t.parent);
        const std::u16string failing = U16(c.failing);
        m.ZipArchiver->OnExtractFile = [&](za::TZABaseArchiver&, std::u16string& fileName, uint32_t&,
                                           const std::string&) {
            if (za::WExtractFileName(fileName) != failing) return;
            if (c.writeError) throw za::EWriteError();
            throw std::runtime_error("handler failed");
        };
        rig.ClickRun();
        ExpectFinished(rig, t, c.outcome);
        EXPECT_EQ(rig.MessageTexts().size(), 1u);
        EXPECT_TRUE(rig.prompts.confirmTexts.empty());
    }
}

#ifndef _WIN32
// The file system refuses the program's bytes (a size limit of the process
// stands in for a full disk): the write error leaves the engine, and the
// user is told that files are missing, not that the program is running.
TEST(InstallRun, FullDiskWhileUnpackingTheProgram) {
    const Bytes payload = SmallPayload{}.Build();
    InstallerRig rig(payload);
    const Target t = MakeParent(rig);
    const Bytes program = ZipEntryData(payload, "Velmaro.exe");
    const rlim_t limit = payload.size() + 256;
    ASSERT_LT(limit, program.size()) << "the package must fit, the program must not";

    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    rig.InstallBelow(t.parent);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    ExpectFinished(rig, t, kNotAll);
    EXPECT_EQ(rig.MessageTexts().size(), 1u);
    EXPECT_TRUE(rig.prompts.confirmTexts.empty());
    EXPECT_FALSE(fs::exists(t.dir / "Velmaro.exe"));  // the cut-off output is not left
    EXPECT_EQ(ReadFile(t.dir / "Kezikonyv.html"), ZipEntryData(payload, "Kezikonyv.html"));
    EXPECT_TRUE(ZipFilesBelow(t.dir).empty());
}
#endif

TEST(InstallRun, FontRegistrationResult) {
    for (int32_t result : {1, 2}) {
        SCOPED_TRACE(result);
        InstallerRig rig(SmallPayload{}.Build());
        rig.mem.fonts.result = result;
        const Target t = MakeParent(rig);
        rig.InstallBelow(t.parent);
        EXPECT_EQ(rig.mem.fonts.added, std::vector<std::u16string>{t.path + u"IDAutomationHC39M_Free.ttf"});
        if (result == 1) {
            EXPECT_EQ(rig.mem.fonts.broadcasts, 1);
            EXPECT_EQ(rig.MessageTexts(), std::vector<std::u16string>{kSuccess});
        } else {
            EXPECT_EQ(rig.mem.fonts.broadcasts, 0);
            EXPECT_EQ(rig.MessageTexts(), (std::vector<std::u16string>{kFontFailed, kSuccess}));
        }
        ExpectFinished(rig, t, kSuccess);
    }
}

// A package that cannot be read: one "Zip hiba" per package, whatever it
// held, the package deleted, and an outcome that does not claim success.
TEST(InstallRun, FailedPackages) {
    InstallerRig rig(
        SmallPayload{.garbagePackages = {"Adatlap.zip", "PyLib.zip"}, .emptyPackages = {"Kezikonyv_elemei.zip"}}
            .Build());
    const Target t = MakeParent(rig);
    rig.InstallBelow(t.parent);
    EXPECT_EQ(rig.MessageTexts(),
              (std::vector<std::u16string>{u"Zip hiba: Adatlap.zip", u"Zip hiba: PyLib.zip", kNotAll}));
    ExpectFinished(rig, t, kNotAll);
    // The failed package was let go of before it was deleted (Windows
    // refuses to delete a file that is still open).
    EXPECT_EQ(rig.main->ZipArchiver->CompressedStream(), nullptr);
    EXPECT_TRUE(ZipFilesBelow(t.dir).empty());
    // The empty package leaves an empty folder and no message.
    EXPECT_TRUE(fs::is_directory(t.dir / "Kezikonyv_elemei"));
    EXPECT_TRUE(FilesIn(t.dir / "Kezikonyv_elemei").empty());
    EXPECT_EQ(FilesIn(t.dir / "Torzs"), std::vector<std::string>{"Torzs10028.pck"});

    InstallerRig broken(ToBytes("no archive at all"));
    const Target b = MakeParent(broken);
    broken.InstallBelow(b.parent);
    EXPECT_EQ(broken.MessageTexts(), (std::vector<std::u16string>{u"Zip hiba: DataPack.zip", kNotAll}));
    EXPECT_TRUE(FilesIn(b.dir).empty());
}

// Window state while the run works, and the order of what the user sees.
TEST(InstallRun, BusyWindowAndOrderOfEvents) {
    InstallerRig rig(SmallPayload{}.Build());
    rig.mem.fonts.result = 2;
    const Target t = MakeParent(rig);
    TfrmMain& m = rig.Create();
    m.Dir->SetDirectory(t.parent);
    int checked = 0;
    rig.mem.app.onMessage = [&](const ui::ShownMessage&) {
        ++checked;
        EXPECT_FALSE(m.Form().Enabled());
        EXPECT_FALSE(m.btnRun->Enabled());
        EXPECT_FALSE(m.btnExit->Enabled());
        EXPECT_FALSE(m.btnUjMappa->Enabled());
    };
    rig.ClickRun();
    EXPECT_EQ(checked, 2);
    EXPECT_FALSE(m.lblWait->Visible());  // hidden before the outcome
    const auto& log = rig.mem.log;
    auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].rfind(prefix, 0) == 0) return i;
        return log.size();
    };
    EXPECT_EQ(at("process-messages"), at("click: btnRun") + 1);
    EXPECT_LT(at("shortcut: "), at("add-font: "));
    EXPECT_LT(at("add-font: "), at("message: " + U8(kFontFailed)));
    ExpectFinished(rig, t, kSuccess);
}

// A run that breaks off leaves a window the user can still leave, and no
// package in the target folder.
TEST(InstallRun, ErrorsThatEndTheRun) {
    struct Case {
        const char* name;
        std::function<void(InstallerRig&, const Target&)> arrange;
        bool unpacked;  // the data package was unpacked before the error
    };
    const Case cases[] = {
        {"no payload resource", [](InstallerRig& rig, const Target&) { rig.mem.resources.rcdata.clear(); }, false},
        {"package file cannot be created", [](InstallerRig&, const Target& t) { Block(t.dir / "DataPack.res"); },
         false},
        {"package file held by another program",
         [](InstallerRig& rig, const Target& t) { rig.mem.files.heldOpen.insert(t.path + u"DataPack.res"); }, false},
        {"disk full while writing the package",
         [](InstallerRig& rig, const Target&) { rig.mem.files.freeSpace = 1000; }, false},
        {"no shell link object", [](InstallerRig& rig, const Target&) { rig.mem.shell.failLinkCreation = true; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRig rig(SmallPayload{}.Build());
        const Target t = MakeParent(rig);
        c.arrange(rig, t);
        TfrmMain& m = rig.InstallBelow(t.parent);

        ASSERT_EQ(rig.mem.app.messages.size(), 1u);
        EXPECT_TRUE(rig.mem.app.messages[0].error);
        EXPECT_EQ(rig.mem.app.messages[0].caption, kTitle);
        EXPECT_FALSE(rig.mem.app.messages[0].text.empty());
        EXPECT_TRUE(rig.mem.shell.started.empty());
        EXPECT_EQ(fs::exists(t.dir / "Velmaro.exe"), c.unpacked);
        EXPECT_FALSE(fs::exists(t.dir / "Adatlap"));
        EXPECT_FALSE(fs::is_regular_file(t.dir / "DataPack.res"));
        EXPECT_TRUE(ZipFilesBelow(t.dir).empty());
        EXPECT_EQ(m.Outcome(), ioError);

        auto& form = static_cast<ui::MemForm&>(m.Form());
        EXPECT_TRUE(form.Enabled());
        EXPECT_FALSE(form.closed);
        EXPECT_FALSE(m.lblWait->Visible());
        EXPECT_FALSE(m.btnRun->Enabled());
        ASSERT_TRUE(m.btnExit->Enabled());
        m.btnExit->Click();
        EXPECT_TRUE(form.closed);
        EXPECT_EQ(m.Outcome(), ioError);
    }
}

// The package file is gone right after it was written (here: deleted while
// still open, which only POSIX allows): the run says so and stops.
TEST(InstallRun, PackageFileMissingAfterWriting) {
#ifdef _WIN32
    GTEST_SKIP() << "an open file cannot be deleted on Windows";
#else
    InstallerRig rig(SmallPayload{}.Build());
    const Target t = MakeParent(rig);
    const Bytes payload = rig.mem.resources.rcdata.at(1);
    class VanishingStream : public za::TMemoryStream {
    public:
        VanishingStream(Bytes data, std::u16string file) : za::TMemoryStream(std::move(data)), file_(std::move(file)) {}
        int64_t Read(void* buffer, int64_t count) override {
            za::WDeleteFile(file_);
            return za::TMemoryStream::Read(buffer, count);
        }

    private:
        std::u16string file_;
    };
    rig.mem.resources.factory = [&](int32_t) {
        return std::make_unique<VanishingStream>(payload, t.path + u"DataPack.res");
    };
    TfrmMain& m = rig.InstallBelow(t.parent);
    EXPECT_EQ(rig.MessageTexts(), std::vector<std::u16string>{u"Telepítés nem lehetséges. Fájl nem hozható létre (" +
                                                              t.path + u"DataPack.res)"});
    EXPECT_TRUE(rig.mem.shell.started.empty());
    EXPECT_TRUE(rig.mem.shell.links.empty());
    EXPECT_TRUE(m.Form().Enabled());
    EXPECT_FALSE(m.lblWait->Visible());
    EXPECT_TRUE(m.btnExit->Enabled());
    EXPECT_FALSE(static_cast<ui::MemForm&>(m.Form()).closed);
    EXPECT_EQ(m.Outcome(), ioCannotCreatePackage);
#endif
}

}  // namespace
