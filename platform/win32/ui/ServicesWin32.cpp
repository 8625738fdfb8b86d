// The Win32 services of the installer: registry, shell (special folders, the
// shell link, starting a program), fonts, the program's resources and file
// operations; and the platform object that owns them all.
#include "platform/win32/ui/FormsWin32.h"

#include <commctrl.h>
#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"
#include "platform/win32/ui/Win32UI.h"

namespace za::ui::win32 {

namespace {

// ---- registry -----------------------------------------------------------------

class TWinRegistry final : public TRegistry {
public:
    std::u16string ReadCurrentUserText(const std::u16string& key, const std::u16string& valueName) override {
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, W(key).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
        struct TCloser {
            HKEY h;
            ~TCloser() { RegCloseKey(h); }
        } closer{handle};

        const std::wstring name = W(valueName);
        for (int attempt = 0; attempt < 4; ++attempt) {
            DWORD type = 0;
            DWORD size = 0;
            LONG rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, nullptr, &size);
            if (rc == ERROR_FILE_NOT_FOUND) return {};
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) throw InvalidType(valueName);
            std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
            DWORD got = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            rc = RegQueryValueExW(handle, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &got);
            if (rc == ERROR_MORE_DATA) continue;  // changed in between: ask again
            if (rc == ERROR_FILE_NOT_FOUND) return {};
            if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) throw InvalidType(valueName);
            // The stored text need not end with a zero; it ends at the first one.
            data.resize(std::min<size_t>(got / sizeof(wchar_t), data.size()));
            const size_t zero = data.find(L'\0');
            if (zero != std::wstring::npos) data.resize(zero);
            return U(data);
        }
        throw InvalidType(valueName);
    }

private:
    static ERegistryError InvalidType(const std::u16string& valueName) {
        return ERegistryError(u"Invalid data type for '" + valueName + u"'");
    }
};

// ---- shell --------------------------------------------------------------------

template <class T>
class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr() {
        if (FPtr) FPtr->Release();
    }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    T* operator->() const { return FPtr; }
    T* Get() const { return FPtr; }
    T** Out() { return &FPtr; }

private:
    T* FPtr = nullptr;
};

[[noreturn]] void ThrowHResult(HRESULT hr, const char16_t* what) {
    const auto code = static_cast<uint32_t>(hr);
    throw EOSError(code, std::u16string(what) + u": " + SysErrorMessage(code));
}

class TWinShellLink final : public TShellLink {
public:
    TWinShellLink() {
        const HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                            reinterpret_cast<void**>(FLink.Out()));
        if (FAILED(hr)) ThrowHResult(hr, u"Cannot create the shell link object");
        const HRESULT qi = FLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(FFile.Out()));
        if (FAILED(qi)) ThrowHResult(qi, u"The shell link object has no IPersistFile");
    }
    void SetPath(const std::u16string& path) override { FLink->SetPath(W(path).c_str()); }
    void SetWorkingDirectory(const std::u16string& dir) override { FLink->SetWorkingDirectory(W(dir).c_str()); }
    void Save(const std::u16string& linkFileName) override { FFile->Save(W(linkFileName).c_str(), FALSE); }

private:
    TComPtr<IShellLinkW> FLink;
    TComPtr<IPersistFile> FFile;
};

class TWinShell final : public TShell {
public:
    std::u16string SpecialFolderPath(int32_t csidl) override {
        PIDLIST_ABSOLUTE pidl = nullptr;
        if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) || !pidl) return {};
        wchar_t buffer[MAX_PATH + 1] = {};
        const BOOL ok = SHGetPathFromIDListW(pidl, buffer);
        CoTaskMemFree(pidl);
        if (!ok) return {};
        // The text up to the first zero, without a final backslash (some
        // shells add one), except on a drive root.
        std::u16string path = U(buffer);
        while (path.size() > 3 && path.back() == u'\\') path.pop_back();
        return path;
    }

    std::unique_ptr<TShellLink> CreateShellLink() override { return std::make_unique<TWinShellLink>(); }

    intptr_t StartProgram(TForm* owner, const std::u16string& verb, const std::u16string& file,
                          const std::u16string& parameters, const std::u16string& directory,
                          int32_t showCommand) override {
        auto* form = dynamic_cast<TWinForm*>(owner);
        const HINSTANCE result = ShellExecuteW(form ? form->Handle() : nullptr, W(verb).c_str(), W(file).c_str(),
                                               W(parameters).c_str(), W(directory).c_str(), showCommand);
        return reinterpret_cast<intptr_t>(result);
    }
};

// ---- fonts --------------------------------------------------------------------

class TWinFonts final : public TFonts {
public:
    int32_t AddFont(const std::u16string& fileName) override { return AddFontResourceW(W(fileName).c_str()); }

    // Every top-level window hears of the change; one that does not answer
    // within a few seconds is passed over rather than waited for forever.
    void BroadcastFontChange() override {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL, 5000, &ignored);
    }
};

// ---- resources ----------------------------------------------------------------

// A read-only stream over a resource mapped with the program's image.
class TResourceStream final : public TStream {
public:
    TResourceStream(const uint8_t* data, int64_t size) : FData(data), FSize(size) {}

    int64_t Read(void* buffer, int64_t count) override {
        const int64_t n = std::clamp<int64_t>(FSize - FPos, 0, std::max<int64_t>(count, 0));
        if (n > 0) std::memcpy(buffer, FData + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { throw EStreamError(u"Can't write to a read-only resource stream"); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : FSize;
        FPos = std::max<int64_t>(base + offset, 0);
        return FPos;
    }
    int64_t GetSize() override { return FSize; }
    void SetSize(int64_t) override { throw EStreamError(u"Can't write to a read-only resource stream"); }

private:
    const uint8_t* FData;
    int64_t FSize;
    int64_t FPos = 0;
};

class TWinResources final : public TResources {
public:
    std::unique_ptr<TStream> OpenRCData(int32_t id) override {
        HMODULE module = GetModuleHandleW(nullptr);
        HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
        HGLOBAL handle = info ? LoadResource(module, info) : nullptr;
        const void* data = handle ? LockResource(handle) : nullptr;
        if (!data) {
            const std::string n = std::to_string(id);
            throw EPlainError(u"Resource " + std::u16string(n.begin(), n.end()) + u" not found");
        }
        return std::make_unique<TResourceStream>(static_cast<const uint8_t*>(data), SizeofResource(module, info));
    }
};

// ---- file operations ----------------------------------------------------------

class TWinFileOps final : public TFileOps {
public:
    bool FileExists(const std::u16string& path) override { return WFileExists(path); }
    bool DirectoryExists(const std::u16string& path) override { return WDirectoryExists(path); }
    bool ForceDirectories(const std::u16string& path) override { return WForceDirectories(path); }
    bool RemoveFile(const std::u16string& path) override { return DeleteFileW(W(path).c_str()) != FALSE; }
    std::unique_ptr<TStream> CreateFileStream(const std::u16string& path) override {
        return std::make_unique<TFileStream>(path, fmCreate);
    }
    bool CopyFileTo(const std::u16string& source, const std::u16string& target, bool failIfExists) override {
        return CopyFileW(W(source).c_str(), W(target).c_str(), failIfExists ? TRUE : FALSE) != FALSE;
    }
    bool MoveFileTo(const std::u16string& source, const std::u16string& target) override {
        return MoveFileW(W(source).c_str(), W(target).c_str()) != FALSE;
    }
    bool SetAttributes(const std::u16string& path, uint32_t attributes) override {
        DWORD value = attributes & ~faDirectory & (faReadOnly | faHidden | faSysFile | faArchive);
        if (value == 0) value = FILE_ATTRIBUTE_NORMAL;
        return SetFileAttributesW(W(path).c_str(), value) != FALSE;
    }
    // The file of a running program cannot be opened for writing: the system
    // answers with a sharing (or, for a mapped image, an access) violation.
    // A read-only file or a folder is refused for other reasons.
    bool IsFileInUse(const std::u16string& path) override {
        const DWORD attr = GetFileAttributesW(W(path).c_str());
        if (attr == INVALID_FILE_ATTRIBUTES || (attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
            return false;
        HANDLE h =
            CreateFileW(W(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return false;
        }
        const DWORD error = GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
    }
};

// COM for the user-interface thread, as a single-threaded apartment.
class TComApartment {
public:
    TComApartment() : FInitialized(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~TComApartment() {
        if (FInitialized) CoUninitialize();
    }
    TComApartment(const TComApartment&) = delete;
    TComApartment& operator=(const TComApartment&) = delete;

private:
    bool FInitialized;
};

// The common controls of the program's manifest (version 6) loaded and
// their classes registered before the first window.
struct TCommonControls {
    TCommonControls() {
        INITCOMMONCONTROLSEX icc{};
        icc.dwSize = sizeof icc;
        icc.dwICC = ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES;
        InitCommonControlsEx(&icc);
    }
};

}  // namespace

struct TWin32Platform::TServices {
    TComApartment Com;
    TCommonControls Controls;
    TWinApplication App;
    TWinRegistry Registry;
    TWinShell Shell;
    TWinFonts Fonts;
    TWinResources Resources;
    TWinFileOps Files;
    TUIPlatform Bundle{App, Registry, Shell, Fonts, Resources, Files};
};

TWin32Platform::TWin32Platform() : FServices(std::make_unique<TServices>()) {}
TWin32Platform::~TWin32Platform() = default;

TApplication& TWin32Platform::Application() { return FServices->App; }
TUIPlatform& TWin32Platform::Bundle() { return FServices->Bundle; }

}  // namespace za::ui::win32
