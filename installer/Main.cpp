#include "installer/Main.h"

#include <exception>

#include "installer/Layout.h"
#include "installer/Texts.h"
#include "installer/UjMappa.h"
#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/TextServices.h"

namespace velmaro {

using namespace za::ui;

namespace {

// Search attributes of the package step. Both pass every entry: the engine
// rejects an entry only for a hidden, system, volume or directory bit (0x1E)
// that the search attribute lacks.
constexpr int32_t kFindAttr = 63;                                      // 0x3F
constexpr int32_t kExtractAttr = 10431;                                // 0x28BF, the engine's default
constexpr uint32_t kLibraryFolderAttr = za::faHidden | za::faSysFile;  // all other bits cleared

// The name without its extension ("Velmaro.exe" -> "Velmaro").
std::u16string BaseName(const std::u16string& fileName) {
    return fileName.substr(0, fileName.size() - za::WExtractFileExt(fileName).size());
}

// Upper case of the ASCII letters only; every other character is kept.
std::u16string AsciiUpper(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

std::u16string DecimalText(int32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// The text the standard error display shows for an error.
std::u16string ErrorText(const std::exception& e) {
    if (const auto* ze = dynamic_cast<const za::Exception*>(&e)) return ze->Message();
    return za::Utf8ToWide(e.what());
}

}  // namespace

std::u16string SelectionTargetFolder(const std::u16string& chosenFolder, const std::u16string& exeName) {
    return CollapseDoubleBackslashes(chosenFolder + u"\\" + BaseName(exeName) + u"\\");
}

TfrmMain::TfrmMain(TUIPlatform& platform)
    : za::TComponent(nullptr), fPlatform(platform), fForm(platform.Application.CreateForm(MainFormSpec())) {
    TForm& f = *fForm;
    Panel1 = &f.Get<TPanel>(u"Panel1");
    Panel2 = &f.Get<TPanel>(u"Panel2");
    btnRun = &f.Get<TButton>(u"btnRun");
    btnExit = &f.Get<TButton>(u"btnExit");
    Panel3 = &f.Get<TPanel>(u"Panel3");
    Label2 = &f.Get<TLabel>(u"Label2");
    Label3 = &f.Get<TLabel>(u"Label3");
    Image1 = &f.Get<TImage>(u"Image1");
    lblWait = &f.Get<TLabel>(u"lblWait");
    chkShortcut = &f.Get<TCheckBox>(u"chkShortcut");
    Panel4 = &f.Get<TPanel>(u"Panel4");
    Label1 = &f.Get<TLabel>(u"Label1");
    btnUjMappa = &f.Get<TButton>(u"btnUjMappa");
    Drive = &f.Get<TDriveBox>(u"Drive");
    Dir = &f.Get<TFolderList>(u"Dir");
    pnlUpdate = &f.Get<TPanel>(u"pnlUpdate");
    Label4 = &f.Get<TLabel>(u"Label4");
    Label5 = &f.Get<TLabel>(u"Label5");
    lblPath = &f.Get<TLabel>(u"lblPath");
    Panel5 = &f.Get<TPanel>(u"Panel5");

    // The archive component with the settings stored with the window. No
    // event handler is assigned: every event takes the engine's default.
    ZipArchiver = std::make_unique<za::TZipArchiver>(this);
    za::TZipArchiver& z = *ZipArchiver;
    z.SetName(u"ZipArchiver");
    z.SetExtractCorruptedFiles(false);
    z.SetCompressionLevel(za::clFastest);
    z.SetCompressionMode(1);
    z.SetCurrentVersion(u"5.01 ");
    z.SetSpanningMode(za::smNone);
    z.SpanningOptions().SetAdvancedNaming(false);
    z.SpanningOptions().SetVolumeSize(za::vsAutoDetect);
    z.Options().SetShareMode(za::smShareCompat);
    z.Options().SetFlushBuffers(true);
    z.Options().SetOEMFileNames(true);
    z.SetInMemory(false);
    z.SetZip64Mode(za::zmDisabled);
    z.SetUnicodeFilenames(true);
    z.SetEncryptionMethod(za::caPkzipClassic);

    btnRun->OnClick = [this] { btnRunClick(btnRun); };
    btnExit->OnClick = [this] { btnExitClick(btnExit); };
    btnUjMappa->OnClick = [this] { btnUjMappaClick(btnUjMappa); };

    FormCreate();
}

TfrmMain::~TfrmMain() {
    // The component closes an archive a failed run may have left open.
    ZipArchiver.reset();
}

void TfrmMain::FormCreate() {
    Label2->SetCaption(kLabel2Caption);
    fFileName = kPackageResName;
    fExeName = kExeName;
    fMainID_FORM = kMainFormId;

    try {
        const std::u16string appPath =
            fPlatform.Registry.ReadCurrentUserText(kRegistryKeyPrefix + BaseName(fExeName), kRegistryValue);

        // Update mode needs the folder and the program in it. The path and
        // the name are joined as they are: a path registered without its
        // final backslash names another file, and selection mode follows.
        if (!appPath.empty() && fPlatform.Files.DirectoryExists(appPath) &&
            fPlatform.Files.FileExists(appPath + fExeName)) {
            pnlUpdate->SetVisible(true);
            lblPath->SetCaption(appPath);
            return;
        }

        pnlUpdate->SetVisible(false);
        std::u16string start = fPlatform.Shell.SpecialFolderPath(kCsidlPersonal);
        if (start.empty()) start = kFallbackFolder;
        if (start.size() >= 2 && start[1] == u':') {
            Drive->SetDrive(start[0]);
            Dir->SetDrive(start[0]);
        }
        // The folder part, up to and including the last backslash: the folder
        // that holds the documents folder, or "C:\" itself.
        Dir->SetDirectory(za::WExtractFilePath(start));
    } catch (const std::exception& e) {
        // The window still opens, in selection mode, with the folder list
        // where the platform put it.
        fPlatform.Application.ShowException(ErrorText(e));
    }
}

void TfrmMain::btnExitClick(TControl*) { fForm->Close(); }

void TfrmMain::btnUjMappaClick(TControl*) {
    const std::u16string path = ShowUjMappa(fPlatform.Application, fPlatform.Files, Dir->Directory());
    if (!path.empty()) {
        Dir->Update();
        Dir->SetDirectory(path);
    }
}

void TfrmMain::btnRunClick(TControl*) {
    try {
        RunInstall();
    } catch (const std::exception& e) {
        // An error nobody handled ends the run. The window is enabled again
        // and "Kilépés" works, so that the user can still leave.
        fOutcome = ioError;
        RemoveLeftoverPackages();
        fForm->SetEnabled(true);
        LeaveBusyStateForExit();
        fPlatform.Application.ShowException(ErrorText(e));
        return;
    }
    fForm->SetEnabled(true);
}

// The run could not finish: the window has no close box, so "Kilépés" has
// to work again; the wait label would only mislead now.
void TfrmMain::LeaveBusyStateForExit() {
    lblWait->SetVisible(false);
    btnExit->SetEnabled(true);
}

// After a run that broke off, no package may stay in the target folder: the
// data package under either name and, once it was unpacked, the nested
// packages the run did not get to.
void TfrmMain::RemoveLeftoverPackages() {
    if (aPath.empty()) return;
    za::ui::TFileOps& files = fPlatform.Files;
    for (const char16_t* name : {kPackageResName, kPackageZipName})
        if (files.FileExists(aPath + name)) files.RemoveFile(aPath + name);
    if (!fPackageUnpacked) return;
    for (const char16_t* name : kNestedPackages)
        if (files.FileExists(aPath + name)) files.RemoveFile(aPath + name);
    if (files.FileExists(aPath + kMasterDataPackage)) files.RemoveFile(aPath + kMasterDataPackage);
}

// Copies the payload resource to aPath + fFileName. A copy cut short (a full
// disk, a write error) is removed before the error goes on: half a package is
// of no use and must not stay in the target folder.
void TfrmMain::WritePackage() {
    const std::u16string file = aPath + fFileName;
    std::unique_ptr<za::TStream> resource = fPlatform.Resources.OpenRCData(kPayloadResourceId);
    std::unique_ptr<za::TStream> out = fPlatform.Files.CreateFileStream(file);
    try {
        out->CopyFrom(*resource, 0);
    } catch (...) {
        out.reset();
        fPlatform.Files.RemoveFile(file);
        throw;
    }
}

void TfrmMain::RunInstall() {
    TApplication& app = fPlatform.Application;
    za::ui::TFileOps& files = fPlatform.Files;

    // Busy: no input, the wait label painted.
    fForm->SetEnabled(false);
    lblWait->SetVisible(true);
    btnRun->SetEnabled(false);
    btnExit->SetEnabled(false);
    btnUjMappa->SetEnabled(false);
    app.ProcessMessages();

    aErrorExe = false;
    aErrorEtc = false;
    fPackageUnpacked = false;

    // The target folder: the registered one as it is, or a new "Velmaro"
    // below the chosen folder.
    if (pnlUpdate->Visible()) {
        aPath = lblPath->Caption();
    } else {
        aPath = SelectionTargetFolder(Dir->Directory(), fExeName);
        files.ForceDirectories(aPath);
    }

    WritePackage();
    if (!files.FileExists(aPath + fFileName)) {
        fOutcome = ioCannotCreatePackage;
        LeaveBusyStateForExit();
        app.ShowMessage(kMsgCannotCreatePrefix + aPath + fFileName + kMsgCannotCreateSuffix);
        return;
    }

    // Unpack the data package straight into the target folder. A package
    // left by an earlier run that broke off would make the rename fail and be
    // unpacked instead of the fresh one: it goes first.
    const std::u16string written = fFileName;
    fFileName = BaseName(fFileName) + u".zip";
    if (written != fFileName) {
        files.RemoveFile(aPath + fFileName);
        files.MoveFileTo(aPath + written, aPath + fFileName);
    }
    ExtractToDir(fFileName, false);
    fPackageUnpacked = true;
    files.RemoveFile(aPath + kPackageZipName);
    files.RemoveFile(aPath + kPackageResName);

    if (chkShortcut->Checked()) MakeShortcut();

    for (const char16_t* package : kNestedPackages) ExtractToDir(package, true);

    if (files.DirectoryExists(aPath + kLibraryFolder)) files.SetAttributes(aPath + kLibraryFolder, kLibraryFolderAttr);

    // The master-data package is stored as it is, under the main form's
    // number.
    files.ForceDirectories(aPath + kMasterDataFolder);
    files.CopyFileTo(aPath + kMasterDataPackage,
                     aPath + kMasterDataFolder + u"\\" + kMasterDataFolder + DecimalText(fMainID_FORM) + u".pck",
                     false);
    files.RemoveFile(aPath + kMasterDataPackage);

    // The barcode font is registered for this session only; the file stays.
    if (files.FileExists(aPath + kFontFileName)) {
        if (fPlatform.Fonts.AddFont(aPath + kFontFileName) == 1) fPlatform.Fonts.BroadcastFontChange();
        else app.ShowMessage(kMsgFontFailed);
    }

    lblWait->SetVisible(false);
    app.ProcessMessages();

    fOutcome = aErrorExe ? ioProgramRunning : aErrorEtc ? ioNotAllFiles : ioInstalled;
    if (aErrorExe) app.ShowMessage(kMsgProgramRunning);
    else if (aErrorEtc) app.ShowMessage(kMsgNotAllFiles);
    else app.ShowMessage(kMsgSuccess);

    // Started whatever the outcome; the installer does not wait for it.
    const std::u16string aExeName = aPath + fExeName;
    fPlatform.Shell.StartProgram(fForm.get(), kOpenVerb, aExeName, kFirstRunArgument, aPath, kSwShow);

    fForm->Close();
}

void TfrmMain::MakeShortcut() {
    std::unique_ptr<TShellLink> link = fPlatform.Shell.CreateShellLink();
    const std::u16string base = BaseName(fExeName);
    const std::u16string target = aPath + base + u".exe";
    link->SetPath(target);
    link->SetWorkingDirectory(za::WExtractFilePath(target));
    const std::u16string desktop = fPlatform.Shell.SpecialFolderPath(kCsidlDesktopDirectory);
    link->Save(desktop + u"\\" + base + u".lnk");
}

// A failed entry of the installed program means that the program is running
// only when its file is held by another process: a full disk, a write error
// or a corrupt entry leave files uninstalled like those of any other entry.
// The font may fail (it may be in use by the system) without harm.
void TfrmMain::ClassifyFailedEntry(const za::TZAArchiveItem& entry) {
    const std::u16string name = AsciiUpper(za::WExtractFileName(entry.FileName));
    if (name == AsciiUpper(fExeName)) {
        const std::u16string target = ZipArchiver->BaseDir() + entry.StoredPath + entry.FileName;
        if (fPlatform.Files.IsFileInUse(target)) aErrorExe = true;
        else aErrorEtc = true;
    } else if (name != AsciiUpper(kFontFileName)) {
        aErrorEtc = true;
    }
}

void TfrmMain::ExtractToDir(const std::u16string& aZipFileName, bool aToFolder) {
    za::ui::TFileOps& files = fPlatform.Files;
    if (!files.FileExists(aPath + aZipFileName)) return;

    const std::u16string stem = BaseName(aZipFileName);
    if (aToFolder) {
        files.ForceDirectories(aPath + stem);
        files.CopyFileTo(aPath + aZipFileName, aPath + stem + u"\\" + aZipFileName, false);
        files.RemoveFile(aPath + aZipFileName);
    }

    za::TZipArchiver& z = *ZipArchiver;
    z.SetBaseDir(aToFolder ? aPath + stem + u"\\" : aPath);
    z.SetFileName(z.BaseDir() + aZipFileName);
    z.Options().SetOverwriteMode(za::omAlways);

    za::TZAArchiveItem aItem;
    try {
        z.OpenArchive();
        if (z.FindFirst(u"*.*", aItem, kFindAttr, u"")) {
            do {
                // One entry name at a time, so that a failure can be pinned
                // on it. The engine asks the user about a failed entry itself
                // and returns normally; an entry it tagged but did not finish
                // counts as failed all the same.
                try {
                    z.ExtractFiles(aItem.FileName, kExtractAttr, u"");
                    if (z.ProcessedFileNo() < z.ProcessedFileCount()) ClassifyFailedEntry(aItem);
                } catch (...) {
                    ClassifyFailedEntry(aItem);
                }
            } while (z.FindNext(aItem));
        }
        fPlatform.Application.ProcessMessages();
        z.CloseArchive();
    } catch (...) {
        // Close first, so that the package file can be deleted below.
        try {
            z.CloseArchive();
        } catch (...) {}
        fPlatform.Application.ShowMessage(kMsgZipErrorPrefix + aZipFileName);
        // Whatever the package still held is not installed: the outcome must
        // not read as a success.
        aErrorEtc = true;
    }

    files.RemoveFile(z.FileName());
}

}  // namespace velmaro
