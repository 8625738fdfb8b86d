// zipread test / zipread extract.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "archive/Archiver.h"
#include "archive/MethodDecoder.h"
#include "archive/DirManager.h"
#include "archive/EntryDecoder.h"
#include "archive/ZAExcept.h"
#include "archive/ZAStrFunc.h"
#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"
#include "tools/zipread/ZipRead.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

namespace zipread {

namespace {

za::TZAOverwriteMode OverwriteMode(const std::string& mode) {
    if (mode == "always") return za::omAlways;
    if (mode == "never") return za::omNever;
    if (mode == "newer" || mode == "freshen") return za::omIfNewer;
    if (mode == "older") return za::omIfOlder;
    return za::omPrompt;
}

// Columns a code point takes on a terminal: East Asian wide and fullwidth
// characters and most emoji take two, combining marks none.
int Columns(uint32_t cp) {
    if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x200B && cp <= 0x200F)) return 0;
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
                      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD);
    return wide ? 2 : 1;
}

// The code points of UTF-8 text (made printable, so well formed) with the
// byte each starts at.
std::vector<std::pair<size_t, uint32_t>> CodePoints(const std::string& utf8) {
    std::vector<std::pair<size_t, uint32_t>> out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        uint32_t cp = length == 1 ? lead : lead & (0x7Fu >> length);
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        out.emplace_back(i, cp);
        i += length;
    }
    return out;
}

// The tail of printable text that fits in `columns`, with "..." in front
// when it had to be cut; its width in columns.
std::string FitTail(const std::string& text, int columns, int& width) {
    const auto points = CodePoints(text);
    int total = 0;
    for (const auto& p : points) total += Columns(p.second);
    width = total;
    if (total <= columns) return text;
    int used = 3;
    size_t from = text.size();
    for (size_t k = points.size(); k-- > 0;) {
        const int w = Columns(points[k].second);
        if (used + w > columns) break;
        used += w;
        from = points[k].first;
    }
    width = used;
    return "..." + text.substr(from);
}

int TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

// A byte count with a binary unit: "512 B", "12.3 MiB".
std::string Bytes(double n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    while (n >= 1024 && u < 4) n /= 1024, ++u;
    char buf[32];
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", n, units[u]);
    return buf;
}

// One status line on a terminal, rewritten in place: percent, bytes done of
// the total, and for runs over a few seconds the rate and the time left,
// then as much of the entry's name as the terminal's width leaves. It never
// takes the last column, so no terminal wraps it.
class ProgressLine {
public:
    explicit ProgressLine(bool on) : FOn(on), FStart(std::chrono::steady_clock::now()) {}
    void SetTotal(int64_t bytes) { FTotal = bytes; }
    void Show(double overall, const std::u16string& name) {
        if (!FOn) return;
        const auto now = std::chrono::steady_clock::now();
        const int percent = static_cast<int>(std::floor(overall));
        const bool sameText = percent == FLastPercent && name == FLastName;
        if (sameText && now - FLastShown < std::chrono::milliseconds(500)) return;
        FLastPercent = percent;
        FLastName = name;
        FLastShown = now;
        const int columns = std::max(TerminalColumns(), 20) - 1;
        std::string head = std::to_string(percent) + "% ";
        const double done = static_cast<double>(FTotal) * overall / 100;
        const double seconds = std::chrono::duration<double>(now - FStart).count();
        if (FTotal > 0 && columns >= 60) {
            head += Bytes(done) + "/" + Bytes(static_cast<double>(FTotal)) + " ";
            if (seconds >= 3 && done > 0) {
                const double rate = done / seconds;
                const auto left = static_cast<int64_t>((static_cast<double>(FTotal) - done) / rate);
                char eta[48];
                std::snprintf(eta, sizeof eta, "%s/s %d:%02d left ", Bytes(rate).c_str(), static_cast<int>(left / 60),
                              static_cast<int>(left % 60));
                head += eta;
            }
        }
        int nameWidth = 0;
        const int room = columns - static_cast<int>(head.size());
        const std::string tail = room > 3 ? FitTail(Printable(za::WideToUtf8(name)), room, nameWidth) : "";
        const int width = static_cast<int>(head.size()) + nameWidth;
        std::string line = "\r" + head + tail;
        if (width < FWidth) line += std::string(static_cast<size_t>(FWidth - width), ' ');
        FWidth = width;
        Err(line);
    }
    void Clear() {
        if (!FOn || FWidth == 0) return;
        Err("\r" + std::string(static_cast<size_t>(FWidth), ' ') + "\r");
        FWidth = 0;
        FLastPercent = -1;
    }

private:
    bool FOn;
    int64_t FTotal = 0;
    std::chrono::steady_clock::time_point FStart, FLastShown;
    int FLastPercent = -1;
    std::u16string FLastName;
    int FWidth = 0;
};

// An entry name as failures report it ('\\') and as progress reports it
// ('/') made one.
std::u16string NameKey(std::u16string name) {
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

// Clears the progress line before each of the engine's prompts for its
// lifetime.
class ClearedForPrompts {
public:
    explicit ClearedForPrompts(ProgressLine& progress) {
        UsePrintablePrompts([&progress] { progress.Clear(); });
    }
    ~ClearedForPrompts() { UsePrintablePrompts(); }
    ClearedForPrompts(const ClearedForPrompts&) = delete;
    ClearedForPrompts& operator=(const ClearedForPrompts&) = delete;
};

// The state of one test or extract run, reported at its end.
struct RunState {
    int failed = 0, skipped = 0, started = 0, keptBroken = 0, warnings = 0;
    bool volumeMissing = false, diskFull = false;
    // With "never": the files that more than one entry of the archive leads
    // to (found at the first entry), and those of them written in this run.
    std::optional<std::unordered_set<std::u16string>> contested;
    std::unordered_set<std::u16string> targets;
    std::u16string current;  // the entry the progress line shows
    double overall = 0;
};

// Finds entries by the names failures are reported with ('\\' for '/').
// The index is built at the first look-up: most runs have no failure.
class EntryIndex {
public:
    explicit EntryIndex(za::TZipArchiver& arc) : FArc(arc) {}
    // Looked up in the entry list's own name index (no copy of the names:
    // they may be most of the directory's size), as reported or with '/'.
    const za::TDirItem* Find(const std::u16string& name) {
        za::TZADirArray& dir = *FArc.DMHandle()->CDir;
        int32_t i = dir.IndexOfName(name);
        if (i < 0) i = dir.IndexOfName(NameKey(name));
        return i < 0 ? nullptr : &dir.GetItemPtr(i);
    }

private:
    za::TZipArchiver& FArc;
};

// A volume that is not there, spelled as its neighbours are: zip tools on
// systems whose names ignore case write "pack.z01" beside "pack.zip", where
// the engine's default name says ".Z01".
std::u16string MissingVolumeSpelling(const za::TZipArchiver& arc, const std::u16string& name) {
    const std::u16string ownExt = za::WExtractFileExt(arc.FileName());
    const std::u16string ext = za::WExtractFileExt(name);
    if (ownExt.empty() || za::WideLowerCase(ownExt) != ownExt) return name;
    return name.substr(0, name.size() - ext.size()) + za::WideLowerCase(ext);
}

// A volume request answered from the files beside the archive: the name is
// made afresh from the archive's own name (the one the engine passes in is
// already a volume's name, and making a name from it again would number it
// twice), a missing volume is named, and the request cancelled.
void AnswerVolumeRequest(za::TZipArchiver& arc, bool& volumeMissing, int32_t volumeNumber, std::u16string& name,
                         bool& cancel) {
    name = arc.FileName();
    arc.MakeDefaultVolumeName(name, volumeNumber, true);
    cancel = !za::WFileExists(name);
    if (cancel && !volumeMissing) ErrLine("volume " + Shown(MissingVolumeSpelling(arc, name)) + " not found");
    volumeMissing = volumeMissing || cancel;
}

// Why an entry failed: a method this build does not decode by its number
// and name; anything else by the engine's message, with the method named
// where it is neither stored nor deflated data.
std::string FailureText(EntryIndex& entries, const std::u16string& name, int32_t nativeError,
                        const std::u16string& message) {
    const za::TDirItem* item = entries.Find(name);
    const uint16_t method = item ? item->CompressionMethod : 0;
    const std::string named = "compression method " + std::to_string(method) + " (" + MethodName(method) + ")";
    if (!item || method == 0 || method == 8 || nativeError != za::neDecompressFailed) return za::WideToUtf8(message);
    if (!za::ZAMethodSupported(method)) return named + " is not supported by this build";
    return za::WideToUtf8(message) + " (" + named + ")";
}

void SetProgressHandlers(za::TZipArchiver& arc, RunState& state, ProgressLine& progress) {
    arc.OnFileProgress = [&](za::TZABaseArchiver&, const std::u16string& name, double, za::TZAProcessOperation,
                             za::TZAProgressPhase phase, bool& cancel) {
        if (Interrupted()) cancel = true;
        if (phase == za::ppStart) ++state.started;
        state.current = name;
        progress.Show(state.overall, state.current);
    };
    arc.OnOverallProgress = [&](za::TZABaseArchiver&, double value, za::TZAProcessOperation, za::TZAProgressPhase,
                                bool& cancel) {
        if (Interrupted()) cancel = true;
        state.overall = value;
        progress.Show(state.overall, state.current);
    };
}

// The part of an entry name after its last folder: what -j writes. (The
// engine's WExtractFileName takes '/' for no separator on Windows.)
std::u16string JunkedName(const std::u16string& name) {
    const std::u16string key = NameKey(name);
    const size_t slash = key.rfind(u'/');
    return slash == std::u16string::npos ? key : key.substr(slash + 1);
}

// The file an entry leads to, as compared on this system: two entries
// with one key write one file.
std::u16string TargetKey(const CommonOptions& options, const std::u16string& name) {
    std::u16string key = options.junkPaths ? JunkedName(name) : NameKey(name);
#ifdef _WIN32
    key = za::WideLowerCase(key);
#endif
    return key;
}

bool IsFolderName(const std::u16string& name) { return !name.empty() && (name.back() == u'\\' || name.back() == u'/'); }

// The files that more than one file entry of the archive leads to. Only
// these can make a second entry to one file, so only these are remembered
// while extracting: the keys of all entries would double the memory of an
// archive of millions. Found from the keys' hashes, sorted (8 bytes an
// entry while this runs); the few entries whose hash comes twice are
// compared by their keys.
std::unordered_set<std::u16string> ContestedTargets(za::TZipArchiver& arc, const CommonOptions& options) {
    const za::TZADirArray& dir = *arc.DMHandle()->CDir;
    const std::hash<std::u16string> hash;
    const auto keyOf = [&](int32_t i) -> std::optional<std::u16string> {
        const std::u16string name = za::ZABackslashed(dir.GetItemPtr(i).Name);
        if (IsFolderName(name)) return std::nullopt;
        return TargetKey(options, name);
    };
    std::vector<size_t> hashes;
    for (int32_t i = 0; i < dir.Count(); ++i)
        if (const auto key = keyOf(i)) hashes.push_back(hash(*key));
    std::sort(hashes.begin(), hashes.end());
    std::unordered_set<size_t> twice;
    for (size_t i = 1; i < hashes.size(); ++i)
        if (hashes[i] == hashes[i - 1]) twice.insert(hashes[i]);
    std::vector<size_t>().swap(hashes);
    std::unordered_map<std::u16string, int> seen;
    std::unordered_set<std::u16string> contested;
    if (twice.empty()) return contested;
    for (int32_t i = 0; i < dir.Count(); ++i) {
        const auto key = keyOf(i);
        if (key && twice.count(hash(*key)) != 0 && ++seen[*key] == 2) contested.insert(*key);
    }
    return contested;
}

// Whether the file an entry leads to exists below the destination.
bool TargetExists(const CommonOptions& options, const std::u16string& name) {
    std::u16string rel = options.junkPaths ? JunkedName(name) : NameKey(name);
    const std::filesystem::path base =
        options.destDir.empty() ? std::filesystem::path(u".") : std::filesystem::path(options.destDir);
    std::error_code error;
    return std::filesystem::is_regular_file(base / std::filesystem::path(rel), error);
}

void SetFailureHandlers(za::TZipArchiver& arc, RunState& state, ProgressLine& progress, EntryIndex& entries) {
    arc.OnProcessFileFailure = [&](za::TZABaseArchiver&, const std::u16string& name, za::TZAProcessOperation,
                                   int32_t nativeError, int32_t, const std::u16string& message, za::TZAAction& action) {
        progress.Clear();
        ErrLine(Shown(name) + ": " + FailureText(entries, name, nativeError, message));
        ++state.failed;
        // A volume that cannot be had (error 45) fails every entry after it
        // as well: stop there; they are counted as failed at the end.
        action = nativeError == za::neVolumeUnavailable ? za::fxaAbort : za::fxaIgnore;
    };
    // --keep-broken: each entry kept although it failed its checks is named.
    arc.OnKeptCorruptedFile = [&](za::TZABaseArchiver&, const std::u16string& name, int32_t nativeError,
                                  const std::u16string& message) {
        progress.Clear();
        ErrLine("kept broken entry " + Shown(name) + ": " + FailureText(entries, name, nativeError, message));
        ++state.keptBroken;
    };
    // A write that fell short (a full disk, a write error) ends the batch:
    // the entry's file is removed by the engine, and the entries after it
    // are counted as not extracted.
    arc.OnDiskFull = [&](za::TZABaseArchiver&, int32_t, const std::u16string&, bool& cancel) {
        cancel = true;
        if (state.diskFull) return;
        state.diskFull = true;
        progress.Clear();
        ErrLine(Shown(state.current) + ": cannot write the file (disk full or write error); extraction stopped");
        ++state.failed;
    };
}

// With "never": whether an earlier entry of this run was written to the
// file this entry leads to (and if not, this one now is).
bool IsSecondToItsFile(za::TZipArchiver& arc, const CommonOptions& options, RunState& state,
                       const std::u16string& name) {
    if (!state.contested) state.contested = ContestedTargets(arc, options);
    if (state.contested->empty()) return false;
    std::u16string key = TargetKey(options, name);
    if (state.contested->count(key) == 0) return false;
    return !state.targets.insert(std::move(key)).second;
}

// Selection by the overwrite mode beyond the engine's: freshen makes no new
// file; -j writes no folder; a second entry of one path goes by the
// overwrite mode, and -o never says why it kept the first.
void SetSelectionHandlers(za::TZipArchiver& arc, const CommonOptions& options, RunState& state,
                          ProgressLine& progress) {
    const bool freshen = options.overwrite == "freshen";
    arc.OnConfirmProcessFile = [&, freshen](za::TZABaseArchiver&, const std::u16string& name,
                                            za::TZAProcessOperation operation, bool& confirm) {
        if (operation != za::poExtract) return;
        if (IsFolderName(name)) {
            confirm = !options.junkPaths && !freshen;
            return;
        }
        if (freshen && !TargetExists(options, name)) {
            confirm = false;
            return;
        }
        // Only "never" tells a second entry to the same file apart; the
        // other modes keep no per-entry record (an archive may hold millions).
        if (options.overwrite == "never" && IsSecondToItsFile(arc, options, state, name)) {
            progress.Clear();
            ErrLine(Shown(name) + ": skipped (an earlier entry of this archive wrote " + Shown(name) + ")");
            ++state.warnings;
            confirm = false;
        }
    };
    // Without a terminal nobody can answer an overwrite prompt: the entry is
    // skipped, and said so.
    if (options.overwrite == "prompt" && !IsTerminal(0)) {
        arc.OnConfirmOverwrite = [&](za::TZABaseArchiver&, const std::u16string& source, std::u16string&,
                                     bool& confirm) {
            progress.Clear();
            confirm = false;
            ErrLine(Shown(source) + ": skipped (the file exists; no terminal to ask whether to replace it)");
            ++state.skipped;
        };
    }
}

void SetPasswordHandler(za::TZipArchiver& arc, const CommonOptions& options, RunState& state, ProgressLine& progress) {
    // A password given (option, file or environment) is the only one tried;
    // without one the password prompt asks (on a terminal), says so when
    // the answer was wrong, and cancelling skips.
    arc.OnPassword = [&, asked = std::u16string()](za::TZABaseArchiver&, const std::u16string& name,
                                                   std::string& password, bool& skip) mutable {
        progress.Clear();
        std::string typed;
        if (!options.havePassword && asked == name) ErrLine(Shown(name) + ": incorrect password");
        if (!options.havePassword && !Interrupted() &&
            za::PromptService().PasswordInputQuery(
                za::WideToAnsi(za::Utf8ToWide(Printable("Password for \"" + Shown(name) + "\""))),
                "Enter password: ", typed)) {
            asked = name;
            password = typed;
            return;
        }
        skip = true;
        ErrLine(Shown(name) + ": skipped (" + (options.havePassword ? "incorrect password" : "no password") + ")");
        ++state.skipped;
    };
}

}  // namespace

void UseVolumesBesideArchive(za::TZipArchiver& arc, bool& volumeMissing) {
    arc.OnRequestFirstVolume = [&](za::TZABaseArchiver&, std::u16string& name, bool& cancel) {
        AnswerVolumeRequest(arc, volumeMissing, 0, name, cancel);
    };
    arc.OnRequestMiddleVolume = [&](za::TZABaseArchiver&, int32_t shown, std::u16string& name, bool& cancel) {
        AnswerVolumeRequest(arc, volumeMissing, shown - 1, name, cancel);
    };
    arc.OnRequestLastVolume = [&](za::TZABaseArchiver&, std::u16string& name, bool& cancel) {
        AnswerVolumeRequest(arc, volumeMissing, -1, name, cancel);
    };
}

namespace {

void SetHandlers(za::TZipArchiver& arc, const CommonOptions& options, RunState& state, ProgressLine& progress,
                 EntryIndex& entries) {
    SetProgressHandlers(arc, state, progress);
    SetFailureHandlers(arc, state, progress, entries);
    SetSelectionHandlers(arc, options, state, progress);
    SetPasswordHandler(arc, options, state, progress);
    UseVolumesBesideArchive(arc, state.volumeMissing);
}

// The settings of a test or extract run.
void Configure(za::TZipArchiver& arc, const CommonOptions& options) {
    arc.SetExtractCorruptedFiles(options.keepBroken);
    arc.SetAllowOverlaps(options.allowOverlaps);
    ApplyEngineSettings(arc, options);
    arc.Options().SetOverwriteMode(OverwriteMode(options.overwrite));
    arc.Options().SetRestoreUnixLinks(options.links);
    arc.Options().SetRestoreUnixModes(options.modes);
    arc.Options().SetCreateDirs(!options.junkPaths);
    if (!options.destDir.empty()) arc.SetBaseDir(options.destDir);
    // Without folders the engine makes none, not even the destination.
    std::error_code error;
    if (options.junkPaths && !options.destDir.empty())
        std::filesystem::create_directories(std::filesystem::path(options.destDir), error);
    if (options.havePassword) arc.SetPassword(options.password);
}

// The bytes the selected entries hold when unpacked.
int64_t SelectedBytes(za::TZipArchiver& arc) {
    int64_t total = 0;
    za::TZAArchiveItem f;
    for (bool more = arc.FindFirst(f); more; more = arc.FindNext(f))
        total += std::min(std::max<int64_t>(f.UncompressedSize, 0), INT64_MAX - total);
    return total;
}

// The exit status of a run, by what went wrong, the worst first.
int RunStatus(const RunState& state, const OpenFindings& found, bool unmatched) {
    if (Interrupted()) return kExitInterrupted;
    if (state.failed + state.skipped + state.keptBroken > 0 || found.lost > 0) return kExitEntryFailed;
    if (unmatched) return kExitNoMatch;
    if (state.warnings > 0 || found.warning) return kExitWarning;
    return kExitOk;
}

}  // namespace

namespace {

// Standard output as the stream an entry is decompressed into. It only
// moves forward; a write that falls short goes to the disk-full handler.
class TStdoutStream final : public za::TStream {
public:
    TStdoutStream() {
#ifdef _WIN32
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    }
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        const size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), stdout);
        FPosition += static_cast<int64_t>(n);
        return static_cast<int64_t>(n);
    }
    int64_t Seek(int64_t offset, za::TSeekOrigin origin) override {
        if (origin == za::soBeginning && offset <= FPosition) FPosition = offset;
        return FPosition;
    }
    void SetSize(int64_t) override {}

private:
    int64_t FPosition = 0;
};

// Decompresses one entry to standard output; false when it failed.
bool EntryToStdout(za::TZipArchiver& arc, int32_t itemNo, TStdoutStream& out, RunState& state, EntryIndex& entries) {
    const za::TDirItem& item = arc.DMHandle()->CDir->GetItemPtr(itemNo);
    if (item.IsFolder()) return true;
    state.current = item.Name;
    ++state.started;
    try {
        arc.ExtractItem(itemNo, out);
    } catch (const za::EZAException& e) {
        ErrLine(Shown(item.Name) + ": " + FailureText(entries, item.Name, e.NativeError, za::Utf8ToWide(e.what())));
        ++state.failed;
        return false;
    }
    return true;
}

}  // namespace

int RunExtractToStdout(const CommonOptions& options) {
    za::TZipArchiver arc(nullptr);
    Configure(arc, options);
    ProgressLine progress(false);
    RunState state;
    EntryIndex entries(arc);
    SetHandlers(arc, options, state, progress, entries);
    OpenFindings found;
    if (!OpenForReading(arc, options, found)) return Interrupted() ? kExitInterrupted : kExitArchiveFailed;
    TStdoutStream out;
    try {
        arc.SetFileMasks(options.masks.empty() ? za::TZAStringList{u"*.*"} : options.masks);
        arc.SetExclusionMasks(options.exclusions);
        za::TZAArchiveItem f;
        for (bool more = arc.FindFirst(f); more && !Interrupted() && !state.diskFull; more = arc.FindNext(f))
            EntryToStdout(arc, f.Handle.ItemNo, out, state, entries);
    } catch (const za::Exception& e) {
        ErrLine(e.what());
        arc.CloseArchive();
        return Interrupted() ? kExitInterrupted : kExitArchiveFailed;
    }
    std::fflush(stdout);
    const bool unmatched = ReportUnmatched(arc, options);
    arc.CloseArchive();
    if (Interrupted()) ErrLine("interrupted");
    return RunStatus(state, found, unmatched);
}

int RunExtract(const CommonOptions& options, bool extract) {
    if (extract && options.toStdout) return RunExtractToStdout(options);
    za::TZipArchiver arc(nullptr);
    Configure(arc, options);
    ProgressLine progress(!options.quiet && IsTerminal(2));
    const ClearedForPrompts clearedForPrompts(progress);
    RunState state;
    EntryIndex entries(arc);
    SetHandlers(arc, options, state, progress, entries);
    OpenFindings found;
    if (!OpenForReading(arc, options, found)) return Interrupted() ? kExitInterrupted : kExitArchiveFailed;
    int done = 0, selected = 0;
    try {
        arc.SetFileMasks(options.masks.empty() ? za::TZAStringList{u"*.*"} : options.masks);
        arc.SetExclusionMasks(options.exclusions);
        progress.SetTotal(SelectedBytes(arc));
        if (extract) arc.ExtractFiles();
        else arc.TestFiles();
        done = arc.ProcessedFileNo();
        selected = arc.ProcessedFileCount();
    } catch (const za::Exception& e) {
        progress.Clear();
        ErrLine(e.what());
        arc.CloseArchive();
        return Interrupted() ? kExitInterrupted : kExitArchiveFailed;
    }
    progress.Clear();
    const bool unmatched = ReportUnmatched(arc, options);
    arc.CloseArchive();
    // Entries a missing volume, a full disk or an interrupt kept out of
    // reach failed as well.
    const int notReached = selected > state.started ? selected - state.started : 0;
    if (Interrupted())
        ErrLine("interrupted; " + std::to_string(notReached) + " of " + std::to_string(selected) +
                " entries not reached");
    else if (state.diskFull && notReached > 0) ErrLine(std::to_string(notReached) + " entries not extracted");
    if (state.volumeMissing || state.diskFull) state.failed += notReached;
    const int bad = state.failed + state.skipped + static_cast<int>(found.lost);
    if (!extract && !options.quiet && !Interrupted()) {
        Out(bad == 0
                ? "No errors detected in " + std::to_string(done) + " of " + std::to_string(selected) + " entries.\n"
                : std::to_string(bad) + " of " + std::to_string(selected + found.lost) +
                      " entries failed or were skipped.\n");
    }
    return RunStatus(state, found, unmatched);
}

}  // namespace zipread
