#include "installer/UjMappa.h"

#include <algorithm>
#include <iterator>

#include "installer/Layout.h"
#include "installer/Texts.h"

namespace velmaro {

using namespace za::ui;

namespace {

constexpr char16_t kEnter = 13;
constexpr char16_t kEscape = 27;

bool IsForbiddenNameChar(char16_t c) {
    return std::find(std::begin(kForbiddenNameChars), std::end(kForbiddenNameChars) - 1, c) !=
           std::end(kForbiddenNameChars) - 1;
}

// Blanks and control characters (everything up to U+0020) at both ends go.
std::u16string TrimBlanks(const std::u16string& s) {
    size_t first = 0, last = s.size();
    while (first < last && s[first] <= u' ') ++first;
    while (last > first && s[last - 1] <= u' ') --last;
    return s.substr(first, last - first);
}

}  // namespace

std::u16string CollapseDoubleBackslashes(const std::u16string& path) {
    std::u16string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        out += path[i];
        if (path[i] == u'\\' && i + 1 < path.size() && path[i + 1] == u'\\') ++i;
    }
    return out;
}

TfrmUjMappa::TfrmUjMappa(TApplication& app) : fForm(app.CreateForm(UjMappaFormSpec())) {
    TForm& f = *fForm;
    Label1 = &f.Get<TLabel>(u"Label1");
    edtMappa = &f.Get<TEdit>(u"edtMappa");
    btnMegsem = &f.Get<TButton>(u"btnMegsem");
    btnLetrehoz = &f.Get<TButton>(u"btnLetrehoz");
    Label2 = &f.Get<TLabel>(u"Label2");
    Label3 = &f.Get<TLabel>(u"Label3");
    edtMappa->OnKeyPress = [this](char16_t& key) { edtMappaKeyPress(key); };
    edtMappa->OnChange = [this] { edtMappaChange(); };
}

void TfrmUjMappa::edtMappaKeyPress(char16_t& key) {
    if (IsForbiddenNameChar(key)) key = 0;
    if (key == kEnter && btnLetrehoz->Enabled()) btnLetrehoz->Click();
    if (key == kEscape) btnMegsem->Click();
}

void TfrmUjMappa::edtMappaChange() { btnLetrehoz->SetEnabled(!TrimBlanks(edtMappa->Text()).empty()); }

std::u16string ShowUjMappa(TApplication& app, TFileOps& files, const std::u16string& aPath) {
    std::u16string result;
    // A fresh dialog for every call, so nothing of an earlier use shows.
    TfrmUjMappa dialog(app);
    dialog.edtMappa->SetText(u"");  // runs the change rule: "Létrehoz" starts disabled
    if (dialog.Form().ShowModal() == za::mrOk) {
        // The name is used exactly as typed, blanks included; pasted text may
        // hold a backslash and so name nested folders.
        const std::u16string path = CollapseDoubleBackslashes(aPath + u"\\" + dialog.edtMappa->Text());
        if (files.ForceDirectories(path)) result = path;
    }
    return result;
}

}  // namespace velmaro
