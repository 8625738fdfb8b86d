// zipread test / zipread extract.
#include <cmath>
#include <string>

#include "archive/Archiver.h"
#include "archive/ZAExcept.h"
#include "platform/Exceptions.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"
#include "tools/zipread/ZipRead.h"

namespace zipread {

namespace {

za::TZAOverwriteMode OverwriteMode(const std::string& mode) {
    if (mode == "always") return za::omAlways;
    if (mode == "never") return za::omNever;
    if (mode == "newer") return za::omIfNewer;
    if (mode == "older") return za::omIfOlder;
    return za::omPrompt;
}

// One status line on a terminal, rewritten in place.
class ProgressLine {
public:
    explicit ProgressLine(bool on) : FOn(on) {}
    void Show(double overall, const std::u16string& name) {
        if (!FOn) return;
        const int percent = static_cast<int>(std::floor(overall));
        if (percent == FLastPercent && name == FLastName) return;
        FLastPercent = percent;
        FLastName = name;
        std::string text = za::WideToUtf8(name);
        if (text.size() > 60) text = "..." + text.substr(text.size() - 57);
        std::string line = "\r" + std::to_string(percent) + "% " + text;
        if (line.size() < FWidth) line += std::string(FWidth - line.size(), ' ');
        FWidth = line.size();
        Err(line);
    }
    void Clear() {
        if (!FOn || FWidth == 0) return;
        Err("\r" + std::string(FWidth, ' ') + "\r");
        FWidth = 0;
        FLastPercent = -1;
    }

private:
    bool FOn;
    int FLastPercent = -1;
    std::u16string FLastName;
    size_t FWidth = 0;
};

}  // namespace

int RunExtract(const CommonOptions& options, bool extract) {
    za::TZipArchiver arc(nullptr);
    arc.SetName(u"zipread");
    arc.SetFileName(options.archive);
    arc.SetOpenCorruptedArchives(!options.strict);
    arc.SetExtractCorruptedFiles(options.keepBroken);
    arc.Options().SetOverwriteMode(OverwriteMode(options.overwrite));
    if (!options.destDir.empty()) arc.SetBaseDir(options.destDir);
    if (options.havePassword) arc.SetPassword(options.password);

    ProgressLine progress(!options.quiet && IsTerminal(2));
    int failed = 0, skipped = 0;
    std::u16string current;
    double overall = 0;
    arc.OnFileProgress = [&](za::TZABaseArchiver&, const std::u16string& name, double, za::TZAProcessOperation,
                             za::TZAProgressPhase, bool&) { current = name; progress.Show(overall, current); };
    arc.OnOverallProgress = [&](za::TZABaseArchiver&, double value, za::TZAProcessOperation, za::TZAProgressPhase,
                                bool&) {
        overall = value;
        progress.Show(overall, current);
    };
    arc.OnProcessFileFailure = [&](za::TZABaseArchiver&, const std::u16string& name, za::TZAProcessOperation,
                                   int32_t nativeError, int32_t, const std::u16string& message, za::TZAAction& action) {
        progress.Clear();
        Err("zipread: " + za::WideToUtf8(name) + ": " + za::WideToUtf8(message) + "\n");
        ++failed;
        // A volume that cannot be had (error 45) fails every entry after it
        // as well: stop there instead of reporting each of them.
        action = nativeError == 45 ? za::fxaAbort : za::fxaIgnore;
    };
    // A password given on the command line is the only one tried; without
    // one the password prompt asks (on a terminal) and cancelling skips.
    arc.OnPassword = [&](za::TZABaseArchiver&, const std::u16string& name, std::string& password, bool& skip) {
        progress.Clear();
        std::string typed;
        if (!options.havePassword &&
            za::PromptService().PasswordInputQuery(za::WideToAnsi(u"Password for \"" + name + u"\""), "Enter password: ", typed)) {
            password = typed;
            return;
        }
        skip = true;
        Err("zipread: " + za::WideToUtf8(name) + ": skipped (" +
            (options.havePassword ? "incorrect password" : "no password") + ")\n");
        ++skipped;
    };

    try {
        arc.OpenArchive(za::fmOpenRead | za::fmShareDenyNone);
    } catch (const za::Exception& e) {
        Err(std::string("zipread: ") + e.what() + "\n");
        return kExitArchiveFailed;
    }
    try {
        arc.SetFileMasks(options.masks.empty() ? za::TZAStringList{u"*.*"} : options.masks);
        arc.SetExclusionMasks(options.exclusions);
        if (extract) arc.ExtractFiles();
        else arc.TestFiles();
    } catch (const za::Exception& e) {
        progress.Clear();
        Err(std::string("zipread: ") + e.what() + "\n");
        arc.CloseArchive();
        return kExitArchiveFailed;
    }
    progress.Clear();
    const int done = arc.ProcessedFileNo();
    const int selected = arc.ProcessedFileCount();
    arc.CloseArchive();
    if (!extract && !options.quiet) {
        Out(failed + skipped == 0 ? "No errors detected in " + std::to_string(done) + " of " + std::to_string(selected) + " entries.\n"
                                  : std::to_string(failed + skipped) + " of " + std::to_string(selected) + " entries failed or were skipped.\n");
    }
    return failed + skipped > 0 ? kExitEntryFailed : kExitOk;
}

}  // namespace zipread
