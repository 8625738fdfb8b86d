// Name, folder and extension parts of a path. '\' and ':' end a folder part
// everywhere; on POSIX '/' does as well, since names handed out by the engine
// use '\' but paths given by the system use '/'.
#include "platform/FileLayer.h"

namespace za {

namespace {
bool IsDelimiter(char16_t c) {
#ifdef _WIN32
    return c == u'\\' || c == u':';
#else
    return c == u'\\' || c == u':' || c == u'/';
#endif
}

size_t LastDelimiter(const std::u16string& path) {
    for (size_t i = path.size(); i-- > 0;)
        if (IsDelimiter(path[i])) return i;
    return std::u16string::npos;
}
}  // namespace

std::u16string WExtractFileName(const std::u16string& path) {
    const size_t i = LastDelimiter(path);
    return i == std::u16string::npos ? path : path.substr(i + 1);
}

std::u16string WExtractFilePath(const std::u16string& path) {
    const size_t i = LastDelimiter(path);
    return i == std::u16string::npos ? std::u16string() : path.substr(0, i + 1);
}

std::u16string WExtractFileExt(const std::u16string& path) {
    for (size_t i = path.size(); i-- > 0;) {
        const char16_t c = path[i];
        if (c == u'.') return path.substr(i);
        if (c == u'\\' || c == u':') break;
    }
    return {};
}

}  // namespace za
