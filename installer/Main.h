// The installer's main window: start-up state (selection or update mode), the
// install run and the package extraction step.
//
// The window is built from MainFormSpec() by the platform's application
// object; this class holds the logic and talks to the platform only through
// the interfaces of platform/ui/. The archive component is the engine's
// TZipArchiver, named "ZipArchiver" (its name starts every engine message).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/Archiver.h"
#include "installer/Texts.h"
#include "platform/ui/Platform.h"

namespace velmaro {

class TfrmMain : public za::TComponent {
public:
    /// Creates the window (hidden) and its archive component, assigns the
    /// handlers and runs FormCreate.
    explicit TfrmMain(za::ui::TUIPlatform& platform);
    ~TfrmMain() override;

    za::ui::TForm& Form() { return *fForm; }

    // Controls, in the order of the window's fields.
    za::ui::TPanel* Panel1;
    za::ui::TPanel* Panel2;
    za::ui::TButton* btnRun;
    za::ui::TButton* btnExit;
    za::ui::TPanel* Panel3;
    za::ui::TLabel* Label2;
    za::ui::TLabel* Label3;
    za::ui::TImage* Image1;
    std::unique_ptr<za::TZipArchiver> ZipArchiver;
    za::ui::TLabel* lblWait;
    za::ui::TCheckBox* chkShortcut;
    za::ui::TPanel* Panel4;
    za::ui::TLabel* Label1;
    za::ui::TButton* btnUjMappa;
    za::ui::TDriveBox* Drive;
    za::ui::TFolderList* Dir;
    za::ui::TPanel* pnlUpdate;
    za::ui::TLabel* Label4;
    za::ui::TLabel* Label5;
    za::ui::TLabel* lblPath;
    za::ui::TPanel* Panel5;

    /// Window created: caption of Label2, the three fields, and the choice
    /// between update mode (a registered installation that still holds the
    /// program) and selection mode (the folder list opened at the folder
    /// holding the user's documents). A registry value of the wrong kind is
    /// reported through the application's error display and leaves
    /// selection mode with the folder list as the platform made it.
    void FormCreate();
    /// The install run: writes the data package to the target folder,
    /// unpacks it and its nested packages, makes the desktop shortcut, hides
    /// the library folder, stores the master-data package, registers the
    /// font, shows one outcome message, starts the program with "FIRST_RUN"
    /// and closes the window. Nothing escapes: an unexpected error is shown
    /// through the application's error display, after which "Kilépés" is
    /// usable again.
    void btnRunClick(za::ui::TControl* sender);
    /// Closes the window, which ends the program.
    void btnExitClick(za::ui::TControl* sender);
    /// Runs the new-folder dialog below the folder list's current folder and
    /// opens the folder it created.
    void btnUjMappaClick(za::ui::TControl* sender);

    /// The package extraction step of a run: unpacks the package
    /// aZipFileName lying in the run's target folder, into that folder or
    /// (aToFolder) into a sub-folder named after the package, entry by entry;
    /// turns failed entries into the run's outcome flags (the program's
    /// entry counts as running only when its file is held open) and a failed
    /// package into the message "Zip hiba: " + aZipFileName (and the flag of
    /// files not installed); deletes the package. A missing package is
    /// skipped silently.
    void ExtractToDir(const std::u16string& aZipFileName, bool aToFolder);

    // State, readable for tests and for the program entry.
    const std::u16string& FileName() const { return fFileName; }
    const std::u16string& ExeName() const { return fExeName; }
    int32_t MainID_FORM() const { return fMainID_FORM; }
    /// The target folder of the current or last run (ends with '\').
    const std::u16string& TargetPath() const { return aPath; }
    bool ErrorExe() const { return aErrorExe; }
    bool ErrorEtc() const { return aErrorEtc; }
    /// The outcome of the last run; ioNotInstalled before any.
    TInstallOutcome Outcome() const { return fOutcome; }

private:
    void ClassifyFailedEntry(const za::TZAArchiveItem& entry);
    void RunInstall();
    void WritePackage();
    void RemoveLeftoverPackages();
    void MakeShortcut();
    void LeaveBusyStateForExit();

    za::ui::TUIPlatform& fPlatform;
    std::unique_ptr<za::ui::TForm> fForm;

    std::u16string fFileName;
    std::u16string fExeName;
    int32_t fMainID_FORM = 0;

    // Values of one install run, shared with the package extraction step.
    std::u16string aPath;
    bool aErrorExe = false;
    bool aErrorEtc = false;
    bool fPackageUnpacked = false;  // the data package's entries are out
    TInstallOutcome fOutcome = ioNotInstalled;
};

/// The target folder of a run in selection mode: the chosen folder + "\" +
/// the program's base name + "\", with every "\\" then made one "\" (so a
/// drive root "C:\" gives "C:\Velmaro\").
std::u16string SelectionTargetFolder(const std::u16string& chosenFolder, const std::u16string& exeName);

}  // namespace velmaro
