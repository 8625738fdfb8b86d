#include "support/ui/MemPlatform.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"

namespace zt::ui {

using namespace za::ui;

namespace {

std::string U8(std::u16string_view s) { return za::WideToUtf8(s); }

}  // namespace

// ---- controls -------------------------------------------------------------

void MemButton::Click() {
    ++clicks;
    form_.App().Log("click: " + U8(spec_.Name));
    if (OnClick) OnClick();
    if (spec_.ModalResult != za::mrNone) form_.SetModalResult(spec_.ModalResult);
}

std::u16string MemEdit::Fit(std::u16string text) const {
    if (spec_.MaxLength > 0 && text.size() > static_cast<size_t>(spec_.MaxLength)) text.resize(spec_.MaxLength);
    return text;
}

void MemEdit::SetCaption(const std::u16string& v) {
    caption_ = Fit(v);
    ++changes;
    if (OnChange) OnChange();
}

void MemEdit::Type(std::u16string_view keys) {
    for (char16_t key : keys) {
        if (OnKeyPress) OnKeyPress(key);
        // Control characters (Enter, Escape, ...) are not inserted.
        if (key < u' ') continue;
        if (spec_.MaxLength > 0 && caption_.size() >= static_cast<size_t>(spec_.MaxLength)) continue;
        caption_ += key;
        ++changes;
        if (OnChange) OnChange();
    }
}

void MemEdit::Paste(std::u16string_view text) {
    const std::u16string before = caption_;
    caption_ = Fit(caption_ + std::u16string(text));
    if (caption_ != before) {
        ++changes;
        if (OnChange) OnChange();
    }
}

void MemDriveBox::SetDrive(char16_t letter) {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
    drive_ = letter;
    setDrives.push_back(letter);
    if (spec_.LinkedTo)
        if (auto* list = dynamic_cast<TFolderList*>(form_.FindControl(spec_.LinkedTo))) list->SetDrive(letter);
}

MemFolderList::MemFolderList(MemForm& form, const TControlSpec& def) : MemControl(form, def) {
    dir_ = form.App().initialFolder;
    if (dir_.size() >= 2 && dir_[1] == u':') drive_ = dir_[0];
}

void MemFolderList::SetDrive(char16_t letter) {
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - u'a' + u'A');
    if (letter == drive_ && dir_.size() >= 2 && dir_[0] == letter) return;
    drive_ = letter;
    dir_ = std::u16string(1, letter) + u":\\";
}

void MemFolderList::SetDirectory(const std::u16string& path) {
    setDirectories.push_back(path);
    std::u16string p = path;
    // A final separator goes, except on a root ("C:\", "/").
    const bool driveRoot = p.size() == 3 && p[1] == u':';
    while (p.size() > 1 && !driveRoot && (p.back() == u'\\' || p.back() == u'/')) p.pop_back();
    dir_ = p;
    if (p.size() >= 2 && p[1] == u':') drive_ = p[0];
}

// ---- forms and application ------------------------------------------------

MemForm::MemForm(MemApplication& app, const TFormSpec& def) : app_(app), spec_(def), caption_(def.Caption) {
    for (const TControlSpec& c : def.Controls) {
        if (c.Parent && !FindControl(c.Parent)) throw std::logic_error("layout table: a parent after its child");
        std::unique_ptr<TControl> control;
        switch (c.Kind) {
            case TControlKind::Panel: control = std::make_unique<MemPanel>(*this, c); break;
            case TControlKind::Label: control = std::make_unique<MemLabel>(*this, c); break;
            case TControlKind::Button: control = std::make_unique<MemButton>(*this, c); break;
            case TControlKind::CheckBox: control = std::make_unique<MemCheckBox>(*this, c); break;
            case TControlKind::Edit: control = std::make_unique<MemEdit>(*this, c); break;
            case TControlKind::Image: control = std::make_unique<MemImage>(*this, c); break;
            case TControlKind::DriveBox: control = std::make_unique<MemDriveBox>(*this, c); break;
            case TControlKind::FolderList: control = std::make_unique<MemFolderList>(*this, c); break;
        }
        if (FindControl(c.Name)) throw std::logic_error("layout table: a name used twice");
        controls_.push_back(std::move(control));
    }
}

TControl* MemForm::FindControl(std::u16string_view name) {
    for (auto& c : controls_)
        if (name == c->Def().Name) return c.get();
    return nullptr;
}

void MemForm::Close() {
    visible_ = false;
    closed = true;
    app_.Log("close: " + U8(spec_.ClassName));
}

za::TZAModalResult MemForm::ShowModal() {
    app_.Log("show-modal: " + U8(spec_.ClassName));
    modalResult_ = za::mrNone;
    visible_ = true;
    if (!app_.modalScripts.empty()) {
        auto script = std::move(app_.modalScripts.front());
        app_.modalScripts.pop_front();
        script(*this);
    }
    visible_ = false;
    if (modalResult_ == za::mrNone) modalResult_ = za::mrCancel;
    return modalResult_;
}

std::unique_ptr<TForm> MemApplication::CreateForm(const TFormSpec& def) {
    return std::make_unique<MemForm>(*this, def);
}

void MemApplication::ProcessMessages() {
    ++processMessages;
    Log("process-messages");
}

void MemApplication::ShowMessage(const std::u16string& text) {
    messages.push_back({title_, text, false});
    Log("message: " + U8(text));
    if (onMessage) onMessage(messages.back());
}

void MemApplication::ShowException(const std::u16string& message) {
    messages.push_back({title_, message, true});
    Log("error: " + U8(message));
    if (onMessage) onMessage(messages.back());
}

// ---- services ---------------------------------------------------------------

std::u16string MemRegistry::ReadCurrentUserText(const std::u16string& key, const std::u16string& valueName) {
    keysRead.push_back(key);
    auto k = keys_.find(key);
    if (k == keys_.end()) return {};
    auto v = k->second.find(valueName);
    if (v == k->second.end()) return {};
    if (!v->second) throw ERegistryError(u"Invalid data type for '" + valueName + u"'");
    return *v->second;
}

void MemRegistry::Set(const std::u16string& key, const std::u16string& valueName, const std::u16string& text) {
    keys_[key][valueName] = text;
}

void MemRegistry::SetNonText(const std::u16string& key, const std::u16string& valueName) {
    keys_[key][valueName] = std::nullopt;
}

namespace {

class MemShellLink : public TShellLink {
public:
    MemShellLink(MemShell& shell, std::vector<std::string>& log) : shell_(shell), log_(log) {}
    void SetPath(const std::u16string& path) override { link_.path = path; }
    void SetWorkingDirectory(const std::u16string& dir) override { link_.workingDirectory = dir; }
    void Save(const std::u16string& linkFileName) override {
        link_.fileName = linkFileName;
        shell_.links.push_back(link_);
        log_.push_back("shortcut: " + U8(linkFileName));
        try {
            za::TFileStream f(linkFileName, za::fmCreate);
            const std::string body = U8(link_.path) + "\n" + U8(link_.workingDirectory) + "\n";
            f.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
        } catch (const za::Exception&) {
            // As with a real link: a failed save is not reported.
        }
    }

private:
    MemShell& shell_;
    std::vector<std::string>& log_;
    SavedLink link_;
};

}  // namespace

std::u16string MemShell::SpecialFolderPath(int32_t csidl) {
    auto it = specialFolders.find(csidl);
    return it == specialFolders.end() ? std::u16string() : it->second;
}

std::unique_ptr<TShellLink> MemShell::CreateShellLink() {
    if (failLinkCreation) throw za::EOSError(0x80040154, u"Class not registered");
    return std::make_unique<MemShellLink>(*this, log_);
}

intptr_t MemShell::StartProgram(TForm* owner, const std::u16string& verb, const std::u16string& file,
                                const std::u16string& parameters, const std::u16string& directory,
                                int32_t showCommand) {
    started.push_back({owner, verb, file, parameters, directory, showCommand});
    log_.push_back("start: " + U8(file) + " " + U8(parameters));
    return 42;
}

int32_t MemFonts::AddFont(const std::u16string& fileName) {
    added.push_back(fileName);
    log_.push_back("add-font: " + U8(fileName));
    return result;
}

void MemFonts::BroadcastFontChange() {
    ++broadcasts;
    log_.push_back("font-change");
}

std::unique_ptr<za::TStream> MemResources::OpenRCData(int32_t id) {
    if (factory) return factory(id);
    auto it = rcdata.find(id);
    if (it == rcdata.end()) throw za::EPlainError(u"Resource not found");
    return std::make_unique<za::TMemoryStream>(it->second);
}

namespace {

// A file written through MemFileOps: its bytes go to disk while the space
// lasts; a write that does not fit stores what fits and reports the rest as
// not written, as a full disk does.
class SpaceLimitedStream final : public za::TStream {
public:
    SpaceLimitedStream(const std::u16string& path, std::optional<int64_t>& freeSpace)
        : file_(path, za::fmCreate), freeSpace_(freeSpace) {}
    int64_t Read(void* buffer, int64_t count) override { return file_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t fits = freeSpace_ ? std::min(count, *freeSpace_) : count;
        const int64_t written = file_.Write(buffer, fits);
        if (freeSpace_) *freeSpace_ -= written;
        return written;
    }
    int64_t Seek(int64_t offset, za::TSeekOrigin origin) override { return file_.Seek(offset, origin); }
    void SetSize(int64_t newSize) override { file_.SetSize(newSize); }

private:
    za::TFileStream file_;
    std::optional<int64_t>& freeSpace_;
};

}  // namespace

bool MemFileOps::FileExists(const std::u16string& path) { return za::WFileExists(path); }

bool MemFileOps::DirectoryExists(const std::u16string& path) { return za::WDirectoryExists(path); }

bool MemFileOps::ForceDirectories(const std::u16string& path) { return za::WForceDirectories(path); }

bool MemFileOps::RemoveFile(const std::u16string& path) {
    if (Held(path)) return false;
    return za::WDeleteFile(path);
}

std::unique_ptr<za::TStream> MemFileOps::CreateFileStream(const std::u16string& path) {
    if (Held(path)) throw za::EFCreateError(path, u"The file is held open by another process.");
    return std::make_unique<SpaceLimitedStream>(path, freeSpace);
}

bool MemFileOps::CopyFileTo(const std::u16string& source, const std::u16string& target, bool failIfExists) {
    if (failIfExists && za::WFileExists(target)) return false;
    if (Held(target)) return false;
    try {
        za::TFileStream in(source, za::fmOpenRead | za::fmShareDenyNone);
        try {
            SpaceLimitedStream out(target, freeSpace);
            out.CopyFrom(in, 0);
        } catch (const za::Exception&) {
            za::WDeleteFile(target);  // as the system's copy, no partial target stays
            return false;
        }
        return true;
    } catch (const za::Exception&) {
        return false;
    }
}

bool MemFileOps::MoveFileTo(const std::u16string& source, const std::u16string& target) {
    if (Held(source) || za::WFileExists(target) || za::WDirectoryExists(target)) return false;
    return za::WRenameFile(source, target);
}

bool MemFileOps::SetAttributes(const std::u16string& path, uint32_t attr) {
    if (!za::WFileExists(path) && !za::WDirectoryExists(path)) return false;
    attributes[path] = attr;
    if (!za::WDirectoryExists(path)) za::WFileSetAttr(path, attr);
    return true;
}

bool MemFileOps::IsFileInUse(const std::u16string& path) { return Held(path); }

MemPlatform::MemPlatform() = default;

}  // namespace zt::ui
