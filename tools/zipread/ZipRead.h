// zipread: command-line front end to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zipread {

// Exit status.
constexpr int kExitOk = 0;
constexpr int kExitEntryFailed = 1;
constexpr int kExitArchiveFailed = 2;
constexpr int kExitUsage = 3;

/// Options shared by the commands.
struct CommonOptions {
    std::u16string archive;
    std::vector<std::u16string> masks;
    std::vector<std::u16string> exclusions;
    bool json = false;
    bool strict = false;  ///< OpenCorruptedArchives off
    unsigned oemCP = 0;
    unsigned ansiCP = 0;
};

int RunList(const CommonOptions& options);

/// Writes UTF-8 text to standard output / standard error.
void Out(const std::string& utf8);
void Err(const std::string& utf8);

}  // namespace zipread
