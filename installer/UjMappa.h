// The new-folder dialog: asks for a folder name and creates that folder below
// a given parent.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/FileOps.h"

namespace velmaro {

class TfrmUjMappa {
public:
    /// Creates the dialog (hidden) from UjMappaFormSpec() and assigns its
    /// handlers.
    explicit TfrmUjMappa(za::ui::TApplication& app);

    za::ui::TForm& Form() { return *fForm; }

    za::ui::TLabel* Label1;
    za::ui::TEdit* edtMappa;
    za::ui::TButton* btnMegsem;
    za::ui::TButton* btnLetrehoz;
    za::ui::TLabel* Label2;
    za::ui::TLabel* Label3;

    /// Key rule of the name field: a forbidden character (\ / : * ? " < > |)
    /// is dropped; Enter clicks "Létrehoz" when it is enabled; Escape clicks
    /// "Mégsem".
    void edtMappaKeyPress(char16_t& key);
    /// Change rule: "Létrehoz" is enabled exactly when the name, without
    /// leading and trailing blanks and control characters, is not empty.
    void edtMappaChange();

private:
    std::unique_ptr<za::ui::TForm> fForm;
};

/// Runs a new dialog modally. On "Létrehoz": joins aPath + "\" + the name as
/// typed (every "\\" then made one "\", so a drive root "C:\" gives "C:\name"),
/// creates that folder with any missing parents through files and returns its path (also
/// when it existed already). Returns empty text when the dialog was
/// cancelled or the folder could not be created; no message is shown.
std::u16string ShowUjMappa(za::ui::TApplication& app, za::ui::TFileOps& files, const std::u16string& aPath);

/// Every "\\" in path replaced by "\", in one left-to-right pass over
/// non-overlapping pairs ("\\\" becomes "\\").
std::u16string CollapseDoubleBackslashes(const std::u16string& path);

}  // namespace velmaro
