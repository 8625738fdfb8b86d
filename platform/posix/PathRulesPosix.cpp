// Name rules on POSIX: every component is a plain name, '/' starts a full path.
#include <cstdlib>

#include "platform/FileLayer.h"
#include "platform/TextServices.h"

namespace za {

bool WIsReservedName(const std::u16string&) { return false; }

bool WIsSystemAbsolutePath(const std::u16string& path) { return !path.empty() && path[0] == u'/'; }

bool WIsFloppyDrive(const std::u16string&) { return false; }

std::u16string WFileNameKey(const std::u16string& path) { return path; }

std::u16string WGetTempDir() {
    const char* dir = std::getenv("TMPDIR");
    return Utf8ToWide(dir && *dir ? dir : "/tmp");
}

}  // namespace za
