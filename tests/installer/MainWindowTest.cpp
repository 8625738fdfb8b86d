// The main window: its layout table, the archive component's settings, the
// choice between update and selection mode at creation, the start folder,
// the target folder of a run, and the buttons "Új mappa" and "Kilépés".
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "InstallerRig.h"
#include "installer/Layout.h"
#include "installer/UjMappa.h"
#include "platform/ui/Shell.h"

using namespace zt;
using namespace velmaro;
using za::ui::TControlSpec;
using za::ui::TFormSpec;

namespace {

// Returns the first control of that name, or nullptr; the panel checks below dereference the
// result directly.
const TControlSpec* Find(const TFormSpec& form, std::u16string_view name) {
    for (const TControlSpec& c : form.Controls)
        if (name == c.Name) return &c;
    return nullptr;
}

// A control sticking out of its parent, or a rectangle typed wrong, shows up
// here rather than as a clipped control on the screen.
TEST(MainWindow, LayoutTablesFitTogether) {
    // Checked for both forms: every control lies inside its parent, or inside the form's client
    // area when it has none.
    for (const TFormSpec* form : {&MainFormSpec(), &UjMappaFormSpec()}) {
        SCOPED_TRACE(U8(form->ClassName));
        for (const TControlSpec& c : form->Controls) {
            SCOPED_TRACE(U8(c.Name));
            const TControlSpec* parent = c.Parent ? Find(*form, c.Parent) : nullptr;
            ASSERT_TRUE(!c.Parent || parent);
            const int32_t w = parent ? parent->Width : form->ClientWidth;
            const int32_t h = parent ? parent->Height : form->ClientHeight;
            EXPECT_GE(c.Left, 0);
            EXPECT_GE(c.Top, 0);
            // E.g. Left 10 and Width 100 inside a parent 105 wide fails, as 110 > 105.
            EXPECT_LE(c.Left + c.Width, w);
            EXPECT_LE(c.Top + c.Height, h);
        }
    }
    const TFormSpec& main = MainFormSpec();
    // Header, selection (or update) panel and bottom bar fill the window.
    EXPECT_EQ(Find(main, u"Panel3")->Height + Find(main, u"Panel4")->Height + Find(main, u"Panel2")->Height,
              main.ClientHeight);
    const TControlSpec* p4 = Find(main, u"Panel4");
    const TControlSpec* pu = Find(main, u"pnlUpdate");
    // pnlUpdate takes exactly Panel4's rectangle, so either mode fills the same slot between the
    // header and the bottom bar.
    EXPECT_EQ(std::tie(p4->Left, p4->Top, p4->Width, p4->Height), std::tie(pu->Left, pu->Top, pu->Width, pu->Height));
    // Panel2 starts right below the other two, so the stack runs Panel3, Panel4, Panel2 with no
    // gap.
    EXPECT_EQ(Find(main, u"Panel2")->Top, Find(main, u"Panel3")->Height + p4->Height);
}

TEST(MainWindow, CreatedWindowAndArchiveComponent) {
    // The default small payload is enough; only creation is checked, and nothing is installed.
    InstallerRig rig(SmallPayload{}.Build());
    TfrmMain& m = rig.Create();
    EXPECT_EQ(m.Label2->Caption(), u"Ardune Elektronikus pályázat kitöltő");
    EXPECT_EQ(m.Label3->Caption(), u"Telepítő");
    EXPECT_EQ(m.Form().Caption(), u"  ");
    EXPECT_EQ(m.FileName(), u"DataPack.res");
    EXPECT_EQ(m.ExeName(), u"Velmaro.exe");
    EXPECT_EQ(m.MainID_FORM(), 10028);
    EXPECT_TRUE(m.chkShortcut->Checked());
    EXPECT_FALSE(m.chkShortcut->Visible());
    EXPECT_FALSE(m.lblWait->Visible());
    // Create leaves the form hidden.
    EXPECT_FALSE(m.Form().Visible());
    // Creation reads exactly one registry key, the one the update-mode test writes AppPath under.
    EXPECT_EQ(rig.mem.registry.keysRead, std::vector<std::u16string>{u"Software\\Quenvar\\Velmaro"});

    const za::TZipArchiver& z = *m.ZipArchiver;
    EXPECT_EQ(z.Name(), u"ZipArchiver");
    EXPECT_EQ(z.Owner(), &m);
    EXPECT_FALSE(z.ExtractCorruptedFiles());
    EXPECT_EQ(z.CompressionLevel(), za::clFastest);
    EXPECT_EQ(z.CompressionMode(), 1);
    EXPECT_EQ(z.CurrentVersion(), u"5.01 ");
    EXPECT_EQ(z.SpanningMode(), za::smNone);
    EXPECT_EQ(z.Options().ShareMode(), za::smShareCompat);
    EXPECT_TRUE(z.Options().FlushBuffers());
    EXPECT_TRUE(z.Options().OEMFileNames());
    EXPECT_FALSE(z.InMemory());
    EXPECT_EQ(z.Zip64Mode(), za::zmDisabled);
    EXPECT_TRUE(z.UnicodeFilenames());
    EXPECT_EQ(z.EncryptionMethod(), za::caPkzipClassic);
    // What the package step relies on among the defaults.
    EXPECT_TRUE(z.Options().Recurse());
    EXPECT_TRUE(z.Options().CreateDirs());
    EXPECT_TRUE(z.Options().ReplaceReadOnly());
    EXPECT_TRUE(z.Options().SetAttributes());
    // No handler is assigned to either event.
    EXPECT_FALSE(z.OnProcessFileFailure);
    EXPECT_FALSE(z.OnExtractFile);
}

// Update mode needs a registered folder that still holds the program.
TEST(MainWindow, UpdateModeFromTheRegistry) {
    // kNoKey writes nothing, kNoValue writes only an unrelated value, and kNotText writes AppPath
    // with a non-text type.
    enum Value { kNoKey, kNoValue, kText, kNotText };
    struct Case {
        const char* name;
        Value value;
        std::u16string suffix;  // appended to the installation folder
        bool folder, program;
        bool update;
    };
    // Only the first case gives update mode; the second shows that a path without its final
    // backslash is rejected even though the folder and the program exist.
    const Case cases[] = {
        {"registered folder with the program", kText, u"\\", true, true, true},
        {"registered without the final backslash", kText, u"", true, true, false},
        {"folder gone", kText, u"\\", false, false, false},
        {"program gone", kText, u"\\", true, false, false},
        {"no key", kNoKey, u"\\", true, true, false},
        {"no AppPath value", kNoValue, u"\\", true, true, false},
        {"AppPath of another kind", kNotText, u"\\", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRig rig(SmallPayload{}.Build());
        // A start folder outside the rig lets the test tell whether the installer moved the folder
        // list or left it alone.
        rig.mem.app.initialFolder = u"E:\\Elsewhere";
        const std::u16string inst = rig.root.u16("Régi telepítés");
        if (c.folder) fs::create_directories(rig.root.path() / PathFromU8("Régi telepítés"));
        // Two bytes suffice; only the program's presence is checked.
        if (c.program) WriteFile(rig.root.path() / PathFromU8("Régi telepítés") / "Velmaro.exe", ToBytes("MZ"));
        const std::u16string key = u"Software\\Quenvar\\Velmaro";
        if (c.value == kText) rig.mem.registry.Set(key, u"AppPath", inst + c.suffix);
        if (c.value == kNoValue) rig.mem.registry.Set(key, u"Other", inst + c.suffix);
        if (c.value == kNotText) rig.mem.registry.SetNonText(key, u"AppPath");

        TfrmMain& m = rig.Create();
        EXPECT_EQ(m.pnlUpdate->Visible(), c.update);
        if (c.update) {
            EXPECT_EQ(m.lblPath->Caption(), inst + c.suffix);
            EXPECT_TRUE(rig.mem.app.messages.empty());
        } else if (c.value == kNotText) {
            // Reported, and the folder list stays where the platform put it.
            ASSERT_EQ(rig.mem.app.messages.size(), 1u);
            EXPECT_TRUE(rig.mem.app.messages[0].error);
            EXPECT_EQ(rig.mem.app.messages[0].caption, kAppTitle);
            EXPECT_EQ(m.Dir->Directory(), rig.mem.app.initialFolder);
        } else {
            // Selection mode opens the folder that holds the documents.
            EXPECT_TRUE(rig.mem.app.messages.empty());
            // The documents folder is root/Documents, and its parent, root, is opened, as in the
            // first case of StartFolderAndTargetFolder.
            EXPECT_EQ(m.Dir->Directory(), rig.root.u16());
        }
    }
}

TEST(MainWindow, StartFolderAndTargetFolder) {
    struct Case {
        const char* name;
        std::optional<std::u16string> documents;
        char16_t drive;
        std::u16string dir, target;
    };
    const Case cases[] = {
        {"documents folder", u"C:\\Users\\user1\\Documents", u'C', u"C:\\Users\\user1", u"C:\\Users\\user1\\Velmaro\\"},
        {"documents on another drive", u"D:\\Adatok", u'D', u"D:\\", u"D:\\Velmaro\\"},
        {"documents unknown", std::nullopt, u'C', u"C:\\", u"C:\\Velmaro\\"},
        {"documents empty", u"", u'C', u"C:\\", u"C:\\Velmaro\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallerRig rig(SmallPayload{}.Build());
        rig.mem.app.initialFolder = u"E:\\Elsewhere";
        // erase leaves no documents entry at all, a different case from an empty path.
        if (c.documents) rig.mem.shell.specialFolders[za::ui::kCsidlPersonal] = *c.documents;
        else rig.mem.shell.specialFolders.erase(za::ui::kCsidlPersonal);
        TfrmMain& m = rig.Create();
        EXPECT_FALSE(m.pnlUpdate->Visible());
        EXPECT_EQ(m.Drive->Drive(), c.drive);
        EXPECT_EQ(m.Dir->Drive(), c.drive);
        EXPECT_EQ(m.Dir->Directory(), c.dir);
        EXPECT_EQ(SelectionTargetFolder(m.Dir->Directory(), m.ExeName()), c.target);
    }
}

TEST(MainWindow, JoiningFolders) {
    EXPECT_EQ(SelectionTargetFolder(u"C:\\", u"Velmaro.exe"), u"C:\\Velmaro\\");
    EXPECT_EQ(SelectionTargetFolder(u"C:\\Program Files", u"Velmaro.exe"), u"C:\\Program Files\\Velmaro\\");
    // Backslash pairs collapse left to right without overlap: three become two (one from the pair
    // plus the leftover), four become two, and a single one stays.
    const std::pair<std::u16string, std::u16string> collapse[] = {
        {u"C:\\\\Uj", u"C:\\Uj"}, {u"a\\\\\\b", u"a\\\\b"}, {u"a\\\\\\\\b", u"a\\\\b"}, {u"\\", u"\\"}, {u"", u""},
    };
    for (const auto& [in, out] : collapse) EXPECT_EQ(CollapseDoubleBackslashes(in), out) << U8(in);
}

TEST(MainWindow, NewFolderButton) {
    InstallerRig rig(SmallPayload{}.Build());
    TfrmMain& m = rig.Create();
    auto& dir = static_cast<ui::MemFolderList&>(*m.Dir);
    const std::u16string before = m.Dir->Directory();

    // Cancelled: the folder list is neither changed nor read again.
    rig.mem.app.modalScripts.push_back([](ui::MemForm& f) { f.Mem<ui::MemButton>(u"btnMegsem").Click(); });
    m.btnUjMappa->Click();
    EXPECT_EQ(m.Dir->Directory(), before);
    EXPECT_EQ(dir.updates, 0);

    // Created: re-read, and the new folder opened.
    rig.mem.app.modalScripts.push_back([](ui::MemForm& f) { f.Mem<ui::MemEdit>(u"edtMappa").Type(u"Új mappa\r"); });
    m.btnUjMappa->Click();
    EXPECT_EQ(dir.updates, 1);
    // Here before is the rig root, so the folder is created and opened directly under it.
    EXPECT_EQ(m.Dir->Directory(), before + u"\\Új mappa");
    EXPECT_TRUE(fs::is_directory(rig.root.path() / PathFromU8("Új mappa")));
}

TEST(MainWindow, ExitButtonClosesTheWindow) {
    InstallerRig rig(SmallPayload{}.Build());
    TfrmMain& m = rig.Create();
    m.btnExit->Click();
    // Closing this way counts as not installed, and no program is launched afterwards.
    EXPECT_TRUE(static_cast<ui::MemForm&>(m.Form()).closed);
    EXPECT_TRUE(rig.mem.shell.started.empty());
    EXPECT_EQ(m.Outcome(), ioNotInstalled);
}

}  // namespace
