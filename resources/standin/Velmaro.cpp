// The stand-in for the installed form-filler program, carried in the payload
// as "Velmaro.exe". It records how it was started and exits at once: its
// command line, its arguments one per line, and its working folder go to
// "Velmaro.started.txt" beside the program (UTF-8), which the installer's
// end-to-end tests read.
//
// Format, one "key: value" per line:
//   command-line: <the whole command line>
//   argument: <each argument after the program name, in order>
//   working-folder: <the current folder at start>
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring ModuleFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring CurrentFolder() {
    std::wstring dir(32768, L'\0');
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
    dir.resize(n < dir.size() ? n : 0);
    return dir;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const wchar_t* commandLine = GetCommandLineW();
    std::string record = "command-line: " + Utf8(commandLine) + "\r\n";
    int argc = 0;
    if (wchar_t** argv = CommandLineToArgvW(commandLine, &argc)) {
        for (int i = 1; i < argc; ++i) record += "argument: " + Utf8(argv[i]) + "\r\n";
        LocalFree(argv);
    }
    record += "working-folder: " + Utf8(CurrentFolder()) + "\r\n";

    // Written under a temporary name and renamed, so that a reader never
    // sees half a record.
    const std::wstring folder = ModuleFolder();
    const std::wstring temp = folder + L"Velmaro.started.tmp";
    const std::wstring final = folder + L"Velmaro.started.txt";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != record.size()) return 1;
    return MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
