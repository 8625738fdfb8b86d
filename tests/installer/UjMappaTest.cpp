// The new-folder dialog: the key rule, the change rule, the 20-character
// limit, and the folder it makes below the parent (on the real disk).
#include <gtest/gtest.h>

#include <optional>

#include "InstallerRig.h"
#include "installer/Layout.h"
#include "installer/UjMappa.h"
#include "platform/FileLayer.h"

using namespace zt;
using namespace velmaro;

namespace {

struct Session {
    const char* name;
    std::u16string pasted;               // pasted into the name field first
    std::u16string typed;                // then typed, key by key (\r Enter, \x1b Escape)
    bool clickCreate;                    // then "Létrehoz" clicked, if it is enabled
    std::u16string field;                // the field's text at the end
    std::optional<std::u16string> made;  // the result below the parent; nullopt: empty result
    const char* inTheWay = nullptr;      // a file of this name lies in the parent
    const char* existing = nullptr;      // a folder of this name lies in the parent
};

TEST(UjMappa, Sessions) {
    const Session sessions[] = {
        {"a?b typed", u"", u"a?b", true, u"ab", u"ab"},
        {"every forbidden character dropped", u"", u"x\\/:*?\"<>|y\r", false, u"xy", u"xy"},
        {"blanks only", u"", u"   \r", true, u"   ", std::nullopt},
        {"blanks around a name are kept", u"", u" név \r", false, u" név ", u" név "},
        {"Enter with an empty field", u"", u"\r", false, u"", std::nullopt},
        {"Escape cancels", u"", u"abc\x1b", false, u"abc", std::nullopt},
        {"closed without a button", u"", u"abc", false, u"abc", std::nullopt},
        {"pasted backslash nests folders", u"a\\b", u"", true, u"a\\b", u"a\\b"},
        {"pasted text cut at 20", u"123456789012345678901234", u"x", true, u"12345678901234567890",
         u"12345678901234567890"},
        {"typed text stops at 20", u"", u"abcdefghijklmnopqrstuvwxyz\r", false, u"abcdefghijklmnopqrst",
         u"abcdefghijklmnopqrst"},
        {"existing folder accepted", u"", u"Van\r", false, u"Van", u"Van", nullptr, "Van"},
        {"a file in the way", u"", u"Fajl\r", false, u"Fajl", std::nullopt, "Fajl"},
#ifdef _WIN32
        {"pasted forbidden character", u"a*b", u"", true, u"a*b", std::nullopt},
#endif
    };
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.name);
        TempDir parent;
        if (s.inTheWay) WriteFile(parent.path() / s.inTheWay, ToBytes("file"));
        if (s.existing) fs::create_directories(parent.path() / s.existing);
        ui::MemPlatform mem;
        std::u16string field;
        mem.app.modalScripts.push_back([&](ui::MemForm& f) {
            EXPECT_EQ(f.Def().ClassName, std::u16string(u"TfrmUjMappa"));
            auto& edit = f.Mem<ui::MemEdit>(u"edtMappa");
            auto& create = f.Mem<ui::MemButton>(u"btnLetrehoz");
            EXPECT_TRUE(edit.Text().empty());
            EXPECT_FALSE(create.Enabled());
            edit.Paste(s.pasted);
            edit.Type(s.typed);
            if (s.clickCreate && create.Enabled()) create.Click();
            field = edit.Text();
        });
        const std::u16string result = ShowUjMappa(mem.app, mem.files, parent.u16());
        EXPECT_EQ(U8(field), U8(s.field));
        if (s.made) {
            EXPECT_EQ(U8(result), U8(parent.u16() + u"\\" + *s.made));
            EXPECT_TRUE(za::WDirectoryExists(result));
        } else {
            EXPECT_EQ(U8(result), "");
        }
        // Nothing but what was asked for (and what lay there) is created.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(parent.path())) ++entries;
        EXPECT_EQ(entries, (s.made ? 1u : 0u) + (s.inTheWay ? 1u : 0u) + (s.existing && !s.made ? 1u : 0u));
    }
}

TEST(UjMappa, ChangeRuleFollowsTheTrimmedName) {
    ui::MemPlatform mem;
    TfrmUjMappa dialog(mem.app);
    auto& edit = static_cast<ui::MemEdit&>(*dialog.edtMappa);
    const std::pair<std::u16string, bool> cases[] = {
        {u"", false}, {u" ", false}, {u" \t ", false}, {u"a", true}, {u"  a  ", true}, {u"\x01x", true},
    };
    for (const auto& [text, enabled] : cases) {
        edit.SetText(text);
        EXPECT_EQ(dialog.btnLetrehoz->Enabled(), enabled) << U8(text);
    }
    // Enter and Escape while the field has the focus.
    char16_t enter = 13;
    dialog.edtMappaKeyPress(enter);
    EXPECT_EQ(dialog.Form().ModalResult(), za::mrOk);
    char16_t escape = 27;
    dialog.edtMappaKeyPress(escape);
    EXPECT_EQ(dialog.Form().ModalResult(), za::mrCancel);
    char16_t letter = u'ő';
    dialog.edtMappaKeyPress(letter);
    EXPECT_EQ(letter, u'ő');
}

// A parent that ends with its separator, as a drive root does ("C:\" + "Uj"
// gives "C:\Uj"): one backslash between parent and name.
TEST(UjMappa, ParentWithFinalBackslash) {
    TempDir parent;
    ui::MemPlatform mem;
    mem.app.modalScripts.push_back([](ui::MemForm& f) { f.Mem<ui::MemEdit>(u"edtMappa").Type(u"Uj\r"); });
    const std::u16string result = ShowUjMappa(mem.app, mem.files, parent.u16() + u"\\");
    EXPECT_EQ(U8(result), U8(parent.u16() + u"\\Uj"));
    EXPECT_TRUE(fs::is_directory(parent.path() / "Uj"));
    EXPECT_EQ(CollapseDoubleBackslashes(std::u16string(u"C:\\") + u"\\" + u"Uj"), u"C:\\Uj");
}

// Every use gets a fresh dialog: nothing typed before is left in it.
TEST(UjMappa, EachUseStartsEmpty) {
    TempDir parent;
    ui::MemPlatform mem;
    for (const char16_t* name : {u"Egy\r", u"Ketto\r"}) {
        mem.app.modalScripts.push_back([name](ui::MemForm& f) {
            auto& edit = f.Mem<ui::MemEdit>(u"edtMappa");
            EXPECT_TRUE(edit.Text().empty());
            EXPECT_FALSE(f.Mem<ui::MemButton>(u"btnLetrehoz").Enabled());
            edit.Type(name);
        });
        EXPECT_FALSE(ShowUjMappa(mem.app, mem.files, parent.u16()).empty());
    }
    EXPECT_TRUE(fs::is_directory(parent.path() / "Egy"));
    EXPECT_TRUE(fs::is_directory(parent.path() / "Ketto"));
}

}  // namespace
