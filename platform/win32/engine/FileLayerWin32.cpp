// The wide-character file layer over the Win32 file calls.
#include <vector>

#include "platform/FileLayer.h"
#include "platform/win32/engine/WinText.h"

namespace za {

using win32::WidePtr;

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

DWORD Attributes(const std::u16string& name) {
    return name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(WidePtr(name));
}

// Attribute data of a file that is not a folder; false for folders and for
// names that do not exist.
bool FileData(const std::u16string& name, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return !name.empty() && GetFileAttributesExW(WidePtr(name), GetFileExInfoStandard, &data) &&
           !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "C:", "\\server\share" and "" (the root of the current drive): the parts a
// path climbs no higher than when folders are created.
bool IsRoot(const std::u16string& path) {
    if (path.empty()) return true;
    if (path.size() == 2 && path[1] == u':') return true;
    if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t separators = 0;
        for (size_t i = 2; i < path.size(); ++i)
            if (IsSeparator(path[i])) ++separators;
        return separators <= 1;
    }
    return false;
}

void StripTrailingSeparators(std::u16string& path) {
    while (!path.empty() && IsSeparator(path.back())) path.pop_back();
}

}  // namespace

bool WFileExists(const std::u16string& name) {
    const DWORD attr = Attributes(name);
    return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool WDirectoryExists(const std::u16string& name) {
    const DWORD attr = Attributes(name);
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool WForceDirectories(const std::u16string& name) {
    if (name.empty()) return false;
    std::u16string path = name;
    StripTrailingSeparators(path);
    if (path.empty()) return WDirectoryExists(name);  // "\" itself
    // Walk up to the first folder that exists, then create downwards.
    std::vector<std::u16string> missing;
    std::u16string current = path;
    while (!IsRoot(current) && !WDirectoryExists(current)) {
        missing.push_back(current);
        size_t i = current.size();
        while (i > 0 && !IsSeparator(current[i - 1])) --i;
        if (i == 0) break;
        current.resize(i);
        StripTrailingSeparators(current);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (CreateDirectoryW(WidePtr(*it), nullptr)) continue;
        if (GetLastError() != ERROR_ALREADY_EXISTS || !WDirectoryExists(*it)) return false;
    }
    return WDirectoryExists(path);
}

bool WDeleteFile(const std::u16string& name) { return !name.empty() && DeleteFileW(WidePtr(name)); }

bool WRemoveDir(const std::u16string& name) { return !name.empty() && RemoveDirectoryW(WidePtr(name)); }

bool WRenameFile(const std::u16string& oldName, const std::u16string& newName) {
    return !oldName.empty() && !newName.empty() &&
           MoveFileExW(WidePtr(oldName), WidePtr(newName), MOVEFILE_REPLACE_EXISTING);
}

int32_t WFileGetAttr(const std::u16string& name) {
    const DWORD attr = Attributes(name);
    return attr == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int32_t>(attr);
}

bool WFileSetAttr(const std::u16string& name, uint32_t attr) {
    return !name.empty() && SetFileAttributesW(WidePtr(name), attr);
}

int32_t WFileAge(const std::u16string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    FILETIME local;
    WORD date, time;
    if (!FileData(name, data) || !FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
        !FileTimeToDosDateTime(&local, &date, &time))
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | time);
}

std::u16string WGetCurrentDir() {
    std::u16string dir(GetCurrentDirectoryW(0, nullptr), u'\0');
    while (!dir.empty()) {
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), WidePtr(dir));
        if (n == 0) return {};
        if (n < dir.size()) {
            dir.resize(n);
            return dir;
        }
        dir.resize(n);  // the folder changed in between and got longer
    }
    return {};
}

int64_t WFileSize(const std::u16string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!FileData(name, data)) return -1;
    return static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
}

bool WIsRemovableDrive(const std::u16string& path) {
    // The root of the path: "X:\", "\\server\share\", or the current drive's
    // root for a relative path.
    std::u16string root;
    if (path.size() >= 2 && path[1] == u':') {
        root = path.substr(0, 2) + u"\\";
    } else if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        size_t i = 2, separators = 0;
        for (; i < path.size(); ++i)
            if (IsSeparator(path[i]) && ++separators == 2) break;
        root = path.substr(0, i) + u"\\";
    }
    return GetDriveTypeW(root.empty() ? nullptr : WidePtr(root)) == DRIVE_REMOVABLE;
}

}  // namespace za
