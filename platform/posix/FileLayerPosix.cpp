#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/TextServices.h"
#include "platform/posix/PosixPath.h"

namespace za {

std::string posix::NativePath(const std::u16string& path) {
    std::string s = WideToUtf8(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

using posix::NativePath;

std::u16string SysErrorMessage(uint32_t errorCode) { return Utf8ToWide(std::strerror(static_cast<int>(errorCode))); }

bool WFileExists(const std::u16string& name) {
    struct stat st;
    return !name.empty() && ::stat(NativePath(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WDirectoryExists(const std::u16string& name) {
    struct stat st;
    return !name.empty() && ::stat(NativePath(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WForceDirectories(const std::u16string& name) {
    if (name.empty()) return false;
    std::string path = NativePath(name);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Create from the top down; an existing component that is not a folder
    // makes the whole call fail.
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

bool WDeleteFile(const std::u16string& name) {
    const std::string p = NativePath(name);
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(p.c_str()) == 0;
}

bool WRemoveDir(const std::u16string& name) { return ::rmdir(NativePath(name).c_str()) == 0; }

bool WRenameFile(const std::u16string& oldName, const std::u16string& newName) {
    return ::rename(NativePath(oldName).c_str(), NativePath(newName).c_str()) == 0;
}

int32_t WFileGetAttr(const std::u16string& name) {
    struct stat st;
    if (name.empty() || ::stat(NativePath(name).c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return static_cast<int32_t>(faDirectory);
    int32_t attr = static_cast<int32_t>(faArchive);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attr |= static_cast<int32_t>(faReadOnly);
    return attr;
}

bool WFileSetAttr(const std::u16string& name, uint32_t attr) {
    const std::string p = NativePath(name);
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    if (attr & faReadOnly) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        mode |= S_IWUSR;
    }
    // Hidden, system and archive bits have no POSIX counterpart.
    if (mode == (st.st_mode & 07777)) return true;
    return ::chmod(p.c_str(), mode) == 0;
}

int32_t WFileAge(const std::u16string& name) {
    struct stat st;
    if (name.empty() || ::stat(NativePath(name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int32_t>(UnixToDosDateTime(st.st_mtime));
}

std::u16string WGetCurrentDir() {
    std::string buf(4096, '\0');
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
    buf.resize(std::strlen(buf.c_str()));
    return Utf8ToWide(buf);
}

int64_t WFileSize(const std::u16string& name) {
    struct stat st;
    if (name.empty() || ::stat(NativePath(name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool WIsRemovableDrive(const std::u16string&) { return false; }

}  // namespace za
