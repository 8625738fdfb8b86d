// zipread COMMAND [options] ARCHIVE [MASK...] [-x MASK]...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/TextServices.h"
#include "tools/zipread/ZipRead.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zipread {

void Out(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

bool IsTerminal(int fd) {
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}
void Err(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

namespace {

const char* const kUsage =
    "usage: zipread list [--json] [OPTIONS] ARCHIVE [MASK...] [-x MASK]...\n"
    "       zipread test [-p PASSWORD] [-q] [OPTIONS] ARCHIVE [MASK...] [-x MASK]...\n"
    "       zipread extract [-d DIR] [-o always|never|prompt|newer|older] [-p PASSWORD]\n"
    "                       [--keep-broken] [-q] [OPTIONS] ARCHIVE [MASK...] [-x MASK]...\n"
    "\n"
    "  list     list the entries (all of them, or those matching the masks)\n"
    "  test     check the selected entries (sizes, CRC-32, authentication)\n"
    "  extract  write the selected entries below DIR (default: the current folder)\n"
    "\n"
    "  --json        one JSON object per entry, in directory order\n"
    "  -d DIR        folder to extract into\n"
    "  -o MODE       existing files: always replace, never, prompt (default),\n"
    "                newer (replace when the entry is newer), older\n"
    "  -p PASSWORD   password of encrypted entries (otherwise asked on a terminal)\n"
    "  --keep-broken keep entries that fail their checks instead of removing them\n"
    "  -q            no progress display\n"
    "  -x MASK       leave out entries matching MASK (repeatable)\n"
    "OPTIONS:\n"
    "  --oem-cp N    code page of names stored without the UTF-8 flag (default 437)\n"
    "  --ansi-cp N   ANSI code page the names are converted through (default 1252)\n"
    "  --strict      do not rebuild a damaged directory from the local headers\n"
    "\n"
    "exit status: 0 done, 1 an entry failed or was skipped, 2 the archive cannot be\n"
    "opened or read, 3 usage error\n";

int Usage(const std::string& problem) {
    if (!problem.empty()) Err("zipread: " + problem + "\n");
    Err(kUsage);
    return kExitUsage;
}

bool ParseCodePage(const std::string& text, unsigned& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v == 0 || v > 65535) return false;
    out = static_cast<unsigned>(v);
    return true;
}

int Run(const std::vector<std::string>& args) {
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    if (args.empty()) return Usage("");
    const std::string& command = args[0];
    if (command == "-h" || command == "--help") {
        Out(kUsage);
        return kExitOk;
    }
    const bool isList = command == "list", isTest = command == "test", isExtract = command == "extract";
    if (!isList && !isTest && !isExtract) return Usage("unknown command '" + command + "'");

    CommonOptions options;
    bool haveArchive = false;
    bool optionsDone = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a == "--json" && isList) {
            options.json = true;
        } else if (!optionsDone && a == "-d" && isExtract) {
            if (!value(v)) return Usage("-d needs a folder");
            options.destDir = za::Utf8ToWide(v);
        } else if (!optionsDone && a == "-o" && isExtract) {
            if (!value(v) || (v != "always" && v != "never" && v != "prompt" && v != "newer" && v != "older"))
                return Usage("-o needs always, never, prompt, newer or older");
            options.overwrite = v;
        } else if (!optionsDone && a == "-p" && !isList) {
            if (!value(v)) return Usage("-p needs a password");
            options.password = v;
            options.havePassword = true;
        } else if (!optionsDone && a == "--keep-broken" && isExtract) {
            options.keepBroken = true;
        } else if (!optionsDone && a == "-q" && !isList) {
            options.quiet = true;
        } else if (!optionsDone && a == "--strict") {
            options.strict = true;
        } else if (!optionsDone && a == "--oem-cp") {
            if (!value(v) || !ParseCodePage(v, options.oemCP)) return Usage("--oem-cp needs a code page number");
        } else if (!optionsDone && a == "--ansi-cp") {
            if (!value(v) || !ParseCodePage(v, options.ansiCP)) return Usage("--ansi-cp needs a code page number");
        } else if (a == "-x") {
            if (!value(v)) return Usage("-x needs a mask");
            options.exclusions.push_back(za::Utf8ToWide(v));
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return Usage("unknown option '" + a + "'");
        } else if (!haveArchive) {
            options.archive = za::Utf8ToWide(a);
            haveArchive = true;
        } else {
            options.masks.push_back(za::Utf8ToWide(a));
        }
    }
    if (!haveArchive) return Usage("no archive given");
    if (options.oemCP || options.ansiCP) {
        try {
            za::SetCodePages(options.oemCP, options.ansiCP);
        } catch (const za::Exception& e) {
            return Usage(e.what());
        }
    }
    return isList ? RunList(options) : RunExtract(options, isExtract);
}

}  // namespace
}  // namespace zipread

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(za::WideToUtf8(std::u16string(reinterpret_cast<const char16_t*>(argv[i]))));
    return zipread::Run(args);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return zipread::Run(args);
}
#endif
