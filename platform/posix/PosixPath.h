// Conversion of the engine's UTF-16 paths to POSIX paths.
#pragma once

#include <string>

namespace za::posix {

/// UTF-8 path with every '\' turned into '/': the engine joins its paths with
/// '\' whatever the system.
std::string NativePath(const std::u16string& path);

}  // namespace za::posix
