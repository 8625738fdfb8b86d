// In-memory bodies of the installer's platform interfaces (platform/ui/), for
// tests. Forms and controls keep their state in memory; the services record
// what the logic asked of them and answer as the test scripted. File
// operations work on a temporary folder of the real disk, where the archive
// engine writes too, and fail where the test says so.
//
// One MemPlatform owns every service and an event log that shows the order
// of what happened across them ("message: ...", "process-messages", ...).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Platform.h"

namespace zt::ui {

using za::ui::TControlSpec;
using za::ui::TFormSpec;

class MemApplication;
class MemForm;

/// State every in-memory control keeps.
template <class Base>
class MemControl : public Base {
public:
    MemControl(MemForm& form, const TControlSpec& def)
        : form_(form), spec_(def), visible_(def.Visible), enabled_(def.Enabled), caption_(def.Caption) {}
    const TControlSpec& Def() const override { return spec_; }
    za::ui::TForm& Form() override;  // defined after MemForm
    bool Visible() const override { return visible_; }
    void SetVisible(bool v) override { visible_ = v; }
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool v) override { enabled_ = v; }
    std::u16string Caption() const override { return caption_; }
    void SetCaption(const std::u16string& v) override { caption_ = v; }

protected:
    MemForm& form_;
    const TControlSpec& spec_;
    bool visible_;
    bool enabled_;
    std::u16string caption_;
};

class MemPanel : public MemControl<za::ui::TPanel> {
    using MemControl::MemControl;
};
class MemLabel : public MemControl<za::ui::TLabel> {
    using MemControl::MemControl;
};
class MemImage : public MemControl<za::ui::TImage> {
    using MemControl::MemControl;
};

class MemButton : public MemControl<za::ui::TButton> {
public:
    using MemControl::MemControl;
    void Click() override;
    int clicks = 0;
};

class MemCheckBox : public MemControl<za::ui::TCheckBox> {
public:
    MemCheckBox(MemForm& form, const TControlSpec& def) : MemControl(form, def), checked_(def.Checked) {}
    bool Checked() const override { return checked_; }
    void SetChecked(bool v) override { checked_ = v; }

private:
    bool checked_;
};

class MemEdit : public MemControl<za::ui::TEdit> {
public:
    using MemControl::MemControl;
    /// Text cut to MaxLength; OnChange follows in every case.
    void SetCaption(const std::u16string& v) override;
    /// The user types these characters one by one: each goes through
    /// OnKeyPress; what is left and printable is appended while there is room.
    void Type(std::u16string_view keys);
    /// The user pastes text: appended as far as MaxLength allows, without
    /// the key handler.
    void Paste(std::u16string_view text);
    int changes = 0;

private:
    std::u16string Fit(std::u16string text) const;
};

class MemDriveBox : public MemControl<za::ui::TDriveBox> {
public:
    using MemControl::MemControl;
    char16_t Drive() const override { return drive_; }
    /// Also sets the drive of the linked folder list.
    void SetDrive(char16_t letter) override;
    std::vector<char16_t> setDrives;  ///< every SetDrive, in order

private:
    char16_t drive_ = u'C';
};

class MemFolderList : public MemControl<za::ui::TFolderList> {
public:
    MemFolderList(MemForm& form, const TControlSpec& def);
    char16_t Drive() const override { return drive_; }
    void SetDrive(char16_t letter) override;
    std::u16string Directory() const override { return dir_; }
    void SetDirectory(const std::u16string& path) override;
    void Update() override { ++updates; }
    int updates = 0;
    std::vector<std::u16string> setDirectories;  ///< every SetDirectory argument, in order

private:
    char16_t drive_ = u'C';
    std::u16string dir_;
};

class MemForm : public za::ui::TForm {
public:
    MemForm(MemApplication& app, const TFormSpec& def);
    const TFormSpec& Def() const override { return spec_; }
    za::ui::TControl* FindControl(std::u16string_view name) override;
    std::u16string Caption() const override { return caption_; }
    void SetCaption(const std::u16string& v) override { caption_ = v; }
    bool Enabled() const override { return enabled_; }
    void SetEnabled(bool v) override { enabled_ = v; }
    bool Visible() const override { return visible_; }
    void Show() override { visible_ = true; }
    void Close() override;
    /// Runs the next script the application holds for a modal form (the
    /// user's actions while the form is up); the form closes when the script
    /// has set ModalResult, or, when it has not, as if closed otherwise.
    za::TZAModalResult ShowModal() override;
    za::TZAModalResult ModalResult() const override { return modalResult_; }
    void SetModalResult(za::TZAModalResult v) override { modalResult_ = v; }

    MemApplication& App() { return app_; }
    /// The control of that name as its in-memory kind (throws when absent).
    template <class T>
    T& Mem(std::u16string_view name) {
        return dynamic_cast<T&>(Get<za::ui::TControl>(name));
    }
    bool closed = false;

private:
    MemApplication& app_;
    const TFormSpec& spec_;
    std::vector<std::unique_ptr<za::ui::TControl>> controls_;
    std::u16string caption_;
    bool enabled_ = true;
    bool visible_ = false;
    za::TZAModalResult modalResult_ = za::mrNone;
};

template <class Base>
za::ui::TForm& MemControl<Base>::Form() {
    return form_;
}

/// One message box as the user saw it.
struct ShownMessage {
    std::u16string caption;
    std::u16string text;
    bool error = false;  ///< the standard error display
};

class MemApplication : public za::ui::TApplication {
public:
    explicit MemApplication(std::vector<std::string>& log) : log_(log) {}
    std::u16string Title() const override { return title_; }
    void SetTitle(const std::u16string& v) override { title_ = v; }
    std::unique_ptr<za::ui::TForm> CreateForm(const TFormSpec& def) override;
    void Run(za::ui::TForm& mainForm) override { mainForm.Show(); }
    void ProcessMessages() override;
    void ShowMessage(const std::u16string& text) override;
    void ShowException(const std::u16string& message) override;

    void Log(std::string event) { log_.push_back(std::move(event)); }

    /// What the user does while the next modal forms are up, one script per
    /// ShowModal, in order.
    std::deque<std::function<void(MemForm&)>> modalScripts;
    /// Called while each message box is up (it is modal: the caller waits).
    std::function<void(const ShownMessage&)> onMessage;
    std::vector<ShownMessage> messages;
    int processMessages = 0;
    /// The folder a new folder list opens at, as the platform chooses.
    std::u16string initialFolder = u"C:\\Program Files";

private:
    std::vector<std::string>& log_;
    std::u16string title_;
};

class MemRegistry : public za::ui::TRegistry {
public:
    std::u16string ReadCurrentUserText(const std::u16string& key, const std::u16string& valueName) override;
    /// A text value.
    void Set(const std::u16string& key, const std::u16string& valueName, const std::u16string& text);
    /// A value of another kind (a number, say).
    void SetNonText(const std::u16string& key, const std::u16string& valueName);
    std::vector<std::u16string> keysRead;

private:
    // key -> value name -> text, or nullopt for a value that is not text
    std::map<std::u16string, std::map<std::u16string, std::optional<std::u16string>>> keys_;
};

struct SavedLink {
    std::u16string path;
    std::u16string workingDirectory;
    std::u16string fileName;
};

struct StartedProgram {
    za::ui::TForm* owner = nullptr;
    std::u16string verb, file, parameters, directory;
    int32_t showCommand = 0;
};

class MemShell : public za::ui::TShell {
public:
    explicit MemShell(std::vector<std::string>& log) : log_(log) {}
    std::u16string SpecialFolderPath(int32_t csidl) override;
    /// Link objects record what they are given; Save also writes a small
    /// file at the link's name (the target and working folder as UTF-8
    /// lines), so the shortcut is seen on the "desktop".
    std::unique_ptr<za::ui::TShellLink> CreateShellLink() override;
    intptr_t StartProgram(za::ui::TForm* owner, const std::u16string& verb, const std::u16string& file,
                          const std::u16string& parameters, const std::u16string& directory,
                          int32_t showCommand) override;

    std::map<int32_t, std::u16string> specialFolders;  ///< missing: the system cannot tell
    bool failLinkCreation = false;                     ///< CreateShellLink raises
    std::vector<SavedLink> links;
    std::vector<StartedProgram> started;

private:
    std::vector<std::string>& log_;
};

class MemFonts : public za::ui::TFonts {
public:
    explicit MemFonts(std::vector<std::string>& log) : log_(log) {}
    int32_t AddFont(const std::u16string& fileName) override;
    void BroadcastFontChange() override;
    int32_t result = 1;  ///< what AddFont answers
    std::vector<std::u16string> added;
    int broadcasts = 0;

private:
    std::vector<std::string>& log_;
};

class MemResources : public za::ui::TResources {
public:
    std::unique_ptr<za::TStream> OpenRCData(int32_t id) override;
    std::map<int32_t, std::vector<uint8_t>> rcdata;
    /// When set, makes the stream instead (e.g. one that misbehaves).
    std::function<std::unique_ptr<za::TStream>(int32_t id)> factory;
};

/// The installer's file operations on a temporary folder of the real disk
/// (where the archive engine writes too), with faults a test can arrange: a
/// disk with little room left, files held open by another process.
class MemFileOps : public za::ui::TFileOps {
public:
    bool FileExists(const std::u16string& path) override;
    bool DirectoryExists(const std::u16string& path) override;
    bool ForceDirectories(const std::u16string& path) override;
    bool RemoveFile(const std::u16string& path) override;
    std::unique_ptr<za::TStream> CreateFileStream(const std::u16string& path) override;
    bool CopyFileTo(const std::u16string& source, const std::u16string& target, bool failIfExists) override;
    bool MoveFileTo(const std::u16string& source, const std::u16string& target) override;
    /// Records the value (POSIX has no hidden or system bit to check) and
    /// applies what the file layer can.
    bool SetAttributes(const std::u16string& path, uint32_t attributes) override;
    bool IsFileInUse(const std::u16string& path) override;

    std::map<std::u16string, uint32_t> attributes;
    /// Files another process holds open, as a running program's file is
    /// held: they cannot be replaced, written or deleted.
    std::set<std::u16string> heldOpen;
    /// Bytes that files written through this service may still take; a
    /// write beyond fails as on a full disk. Unset: no limit.
    std::optional<int64_t> freeSpace;

private:
    bool Held(const std::u16string& path) const { return heldOpen.count(path) != 0; }
};

/// Every service, the shared event log, and the bundle the logic takes.
struct MemPlatform {
    MemPlatform();
    std::vector<std::string> log;
    MemApplication app{log};
    MemRegistry registry;
    MemShell shell{log};
    MemFonts fonts{log};
    MemResources resources;
    MemFileOps files;
    za::ui::TUIPlatform platform{app, registry, shell, fonts, resources, files};
};

}  // namespace zt::ui
