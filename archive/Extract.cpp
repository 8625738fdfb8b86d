// Extraction to disk and the batch processor of tagged entries.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>

#include "archive/Archiver.h"
#include "archive/DirManager.h"
#include "archive/EntryDecoder.h"
#include "archive/ZAExcept.h"
#include "archive/ZARecords.h"
#include "archive/ZAStrFunc.h"
#include "platform/EngineLock.h"
#include "platform/Exceptions.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"

namespace za {

namespace {

std::u16string GetSlashedDir(const std::u16string& dir, const std::u16string& defaultDir) {
    std::u16string d = dir.empty() ? defaultDir : dir;
    if (d.empty() || d.back() != u'\\') d += u'\\';
    return d;
}

// A name for the temporary file beside the target, in its folder and no
// longer than its name (8 to 12 characters): a target whose name is at the
// system's limit can still be replaced.
std::u16string TempNameFor(const std::u16string& target) {
    static std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static const char16_t digits[] = u"0123456789abcdef";
    const size_t cut = target.find_last_of(u"\\/") + 1;  // 0 when there is no folder part
    const size_t length = std::clamp<size_t>(target.size() - cut, 8, 12);
    std::u16string name = target.substr(0, cut) + u"~";
    uint64_t r = rng();
    for (size_t i = 1; i < length; ++i, r >>= 4) name += digits[r & 0xF];
    return name;
}

// Attempts at a temporary name before the target counts as not creatable.
constexpr int kTempNameAttempts = 16;

}  // namespace

namespace {

// Why a stored name is refused, for the message of native error 63.
std::u16string RuleText(TZANameRule rule) {
    switch (rule) {
        case nrAbsolute: return u"it is an absolute path";
        case nrClimbs: return u"its \"..\" parts climb above the base folder";
        case nrDrive: return u"it names a drive or a stream (\":\")";
        case nrDoubledSeparator: return u"a doubled separator makes it a network path";
        case nrDeviceName: return u"it names a device";
        default: return u"";
    }
}

// A stored name's folder part ends at its last separator; a ':' in it is an
// ordinary character where the system allows it (Windows refuses such names
// before they get here).
size_t FolderEnd(const std::u16string& name) {
    const size_t slash = name.find_last_of(u"\\/");
    return slash == std::u16string::npos ? 0 : slash + 1;
}

// Link targets longer than this cannot be made on any system.
constexpr int64_t kMaxLinkText = 4095;
// A link's target as a message shows it.
constexpr size_t kShownLinkText = 256;

std::u16string ShownLinkText(const std::string& text) {
    std::u16string shown = Utf8ToWide(text);
    if (shown.size() > kShownLinkText) shown = shown.substr(0, kShownLinkText) + u"...";
    return shown;
}

// The umask is read once per batch, when the first mode is set.
constexpr uint32_t kUmaskUnread = 0xFFFFFFFF;

}  // namespace

// ------------------------------------------------------------------ batches

/// A batch of tagged entries under the engine lock, and the steps of one
/// entry's extraction.
struct TZABaseArchiver::TBatch {
    TZABaseArchiver& a;
    TZAProcessOperation op;
    bool reports;  // extraction and test raise the start, progress and end events
    TZAAction action = fxaIgnore;

    TBatch(TZABaseArchiver& arc, TZAProcessOperation operation)
        : a(arc), op(operation), reports(operation == poExtract || operation == poTest) {}

    // ExtractFiles and TestFiles: the checks, the tags, the batch.
    static void Run(TZABaseArchiver& arc, TZAProcessOperation operation,
                    const std::function<bool(TZAArchiveItem&)>& findFirst) {
        arc.CheckInactive();
        arc.CheckInUpdate();
        arc.TagFilesBy(findFirst);
        arc.ProcessTaggedFiles(operation);
    }

    void Start() {
        TZADirArray& dir = *a.FDMHandle->CDir;
        a.FProcessedFileNo = 0;
        a.FProcessedFileCount = 0;
        for (int32_t i = 0; i < dir.Count(); ++i)
            if (dir.GetItemPtr(i).Tagged) ++a.FProcessedFileCount;
        a.FProgressCancel = false;
        a.FProgressEnabled = true;
        a.FLastFolderMade.clear();
        a.FWrittenPaths.clear();
        a.FUmask = kUmaskUnread;
        a.FFolderModes.clear();
        a.FLinksMade.clear();
        a.FLinkIdentities.clear();
        a.FLinkPhase = false;
        a.FKeysAhead = false;
    }

    // An event that can set the cancel flag but not clear it.
    template <typename Event>
    void RaiseKeepingCancel(Event&& event) {
        const bool wasCancelled = a.FProgressCancel;
        event();
        a.FProgressCancel = a.FProgressCancel || wasCancelled;
    }

    // Every tagged entry in list order, until a cancel or an abort. Links
    // come after every other entry, so that no entry of the batch is
    // written through a link of the same archive, and folders get their
    // Unix modes last, so that a read-only folder is filled first.
    void ProcessEntries() {
        std::vector<int32_t> links;
        bool goOn = true;
        a.FKeysAhead = true;
        for (int32_t i = 0; goOn && i < a.FDMHandle->CDir->Count(); ++i) {
            const TDirItem& item = a.FDMHandle->CDir->GetItemPtr(i);
            if (!item.Tagged) continue;
            if (op == poExtract && a.MakesLink(item)) links.push_back(i);
            else goOn = ProcessEntry(i);
        }
        a.FKeysAhead = false;
        a.FLinkPhase = true;
        for (size_t k = 0; goOn && k < links.size(); ++k) goOn = ProcessEntry(links[k]);
        a.FLinkPhase = false;
        a.ApplyFolderModes();
    }

    // Entry i, again while the failure event answers retry. False when the
    // batch ends.
    bool ProcessEntry(int32_t i) {
        a.FDMHandle->CDir->GetItemPtr(i).Operation = op;
        bool stopBatch = false;
        do {
            action = fxaIgnore;
            stopBatch = Attempt(i);
        } while (action == fxaRetry);
        return !stopBatch && action != fxaAbort && !a.FProgressCancel;
    }

    // One attempt at entry i; an engine error goes to the failure event,
    // which sets the decision. True when the batch is cancelled.
    bool Attempt(int32_t i) {
        const std::u16string name = ZABackslashed(a.FDMHandle->CDir->GetItemPtr(i).Name);
        try {
            bool confirm = true;
            a.DoOnConfirmProcessFile(name, op, confirm);
            if (!confirm) return false;
            if (a.FCurrentDir.empty()) a.FCurrentDir = WGetCurrentDir();
            const std::u16string destDir = GetSlashedDir(a.FBaseDir, a.FCurrentDir);
            const std::u16string stored = a.FDMHandle->CDir->GetItemPtr(i).Name;
            if (reports) {
                a.DoOnFileProgress(stored, 0, op, ppStart, a.FProgressCancel);
                if (a.FProgressCancel) return true;
            }
            if (op == poExtract) a.ExtractTaggedFile(i, name, destDir);
            else if (op == poTest) a.TestTaggedFile(i, name);
            if (reports) RaiseKeepingCancel([&] { a.DoOnFileProgress(stored, 100, op, ppEnd, a.FProgressCancel); });
            if (a.FProgressCancel) return true;
            ++a.FProcessedFileNo;
        } catch (const EZAException& e) {
            a.DoOnProcessFileFailure(name, op, e.NativeError, e.ErrorCode, e.Message(), action);
        }
        return false;
    }

    // --- one entry's extraction

    // Where a name leads: a stored name only ever below the base folder; a
    // name that a handler gave is the caller's choice and is used as given,
    // and one with a drive or a double backslash is a full path.
    void PlaceName(const std::u16string& fileName, bool storedName, std::u16string& destDir) const {
        if (storedName) {
            const TZANameRule rule = WStoredNameRule(fileName);
            if (rule != nrNone) throw EZAException(neOutsideBaseDir, {fileName, RuleText(rule)}, &a);
            return;
        }
        if (fileName.find(u':') != std::u16string::npos || fileName.find(u"\\\\") != std::u16string::npos ||
            WIsSystemAbsolutePath(fileName))
            destDir.clear();
    }

    // The folders of a stored name are made below the base folder one by
    // one, and a link among them that leads out of it ends the entry before
    // anything is made through it. A name that a handler gave is the
    // caller's choice.
    void MakeFolders(std::u16string& fileName, const std::u16string& destDir, bool storedName) {
        if (!a.FOptions->CreateDirs()) {
            fileName = storedName ? fileName.substr(FolderEnd(fileName)) : WExtractFileName(fileName);
            return;
        }
        const std::u16string sub = storedName ? fileName.substr(0, FolderEnd(fileName)) : WExtractFilePath(fileName);
        if (a.FLinkPhase) CheckNoLinkMadeAbove(destDir, sub, fileName);
        const std::u16string folder = destDir + sub;
        // Entries of one folder usually follow each other: a folder made (or
        // found) for the previous entry is not looked up again.
        if (folder == a.FLastFolderMade) return;
        TZAFolderResult made = frFailed;
        try {
            if (storedName) made = WForceDirectoriesBelow(destDir, sub);
            else made = WForceDirectories(folder) ? frMade : frFailed;
        } catch (...) {
            made = frFailed;
        }
        if (made == frOutside)
            throw EZAException(neOutsideBaseDir, {fileName, u"a link among its folders leads out of it"}, &a);
        if (made != frMade) throw EZAException(neCannotCreateDir, {folder}, &a);
        a.FLastFolderMade = folder;
    }

    // A link is never made through a link that the same batch made.
    void CheckNoLinkMadeAbove(const std::u16string& destDir, const std::u16string& sub,
                              const std::u16string& fileName) const {
        for (size_t end = sub.find_first_of(u"\\/"); end != std::u16string::npos;
             end = sub.find_first_of(u"\\/", end + 1)) {
            if (a.FLinksMade.count(WFileNameKey(destDir + sub.substr(0, end))))
                throw EZAException(neCannotCreateFile, {destDir + fileName}, &a);
        }
    }

    // A link entry's target text: its data, which must fit a link.
    std::string ReadLinkText(int32_t itemNo, const std::u16string& target) const {
        if (a.FDMHandle->CDir->GetItemPtr(itemNo).UncompressedSize() > kMaxLinkText)
            throw EZAException(neCannotCreateFile, {target}, &a);
        TMemoryStream data;
        a.ExtractItem(itemNo, data);
        return std::string(data.Data().begin(), data.Data().end());
    }

    // Makes entry itemNo a symbolic link at destDir + fileName, when its
    // target stays below the base folder. Something of that name already
    // there goes by the overwrite rules: a file is replaced as a file would
    // be (the link is made under a temporary name beside it and renamed over
    // it); a link with the same target is kept as it is; another link is
    // never replaced, since other links of the batch were judged by where it
    // leads: that is error 19.
    void MakeLink(int32_t itemNo, const std::u16string& fileName, const std::u16string& destDir, int32_t entryTime) {
        std::u16string target = destDir + fileName;
        a.CheckNotWrittenYet(target);
        const std::string text = ReadLinkText(itemNo, target);
        if (a.FSkipFile || a.FProgressCancel) return;
        const std::u16string folder = destDir + fileName.substr(0, FolderEnd(fileName));
        if (!WLinkStaysBelow(destDir.empty() ? folder : destDir, folder, text, a.FLinkIdentities))
            throw EZAException(neLinkOutsideBaseDir, {fileName, ShownLinkText(text)}, &a);
        if (!WMakeLink(text, target) && !KeepOrReplaceWithLink(fileName, target, text, entryTime)) return;
        a.FLinksMade.insert(WFileNameKey(target));
        a.FLinkIdentities.insert(WLinkIdentity(target));
        a.FWrittenPaths.insert(WFileNameKey(target));
    }

    // What MakeLink does when something stands at target already; true when
    // target is then the link.
    bool KeepOrReplaceWithLink(const std::u16string& fileName, std::u16string& target, const std::string& text,
                               int32_t entryTime) {
        const TZAPathInfo there = WPathInfo(target);
        if (there.Kind == pkNone || there.Kind == pkFolder) throw EZAException(neCannotCreateFile, {target}, &a);
        std::string found;
        if (there.Kind == pkLink && WReadLink(target, found) && found == text) return true;
        if (!MayReplace(fileName, target, entryTime, there)) return false;
        if (WPathInfo(target).Kind != pkFile) throw EZAException(neCannotCreateFile, {target}, &a);
        std::u16string temp;
        int attempt = 0;
        do {
            if (++attempt > kTempNameAttempts) throw EZAException(neCannotCreateFile, {target}, &a);
            temp = TempNameFor(target);
        } while (!WMakeLink(text, temp));
        a.ReplaceWithTemp(temp, target);
        return true;
    }

    // A new output file, or error 19 for the target when it cannot be made;
    // nullptr when something of that name exists. The file is always made
    // afresh, so a link of that name, even one put there a moment ago, is
    // never followed.
    std::unique_ptr<TFileStream> CreateOutput(const std::u16string& name, const std::u16string& target) const {
        try {
            std::unique_ptr<TFileStream> out = TFileStream::CreateNew(name);
            if (out) out->SetUsableFromHelperThread(true);
            return out;
        } catch (const Exception&) {
            throw EZAException(neCannotCreateFile, {target}, &a);
        }
    }

    // The temporary file beside an existing target; temp gets its name.
    std::unique_ptr<TFileStream> CreateTemp(const std::u16string& target, std::u16string& temp) const {
        for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
            temp = TempNameFor(target);
            if (std::unique_ptr<TFileStream> out = CreateOutput(temp, target)) return out;
        }
        throw EZAException(neCannotCreateFile, {target}, &a);
    }

    // The overwrite rules for an existing target, judged by the name itself:
    // a link counts as a file of that name, with its own attributes and age,
    // whatever it points to.
    bool MayReplace(const std::u16string& fileName, std::u16string& target, int32_t entryTime,
                    const TZAPathInfo& there) {
        if (!a.FOptions->ReplaceReadOnly()) {
            if (there.Attr != -1 && (there.Attr & faReadOnly)) return false;
        }
        switch (a.FOptions->OverwriteMode()) {
            case omPrompt: {
                bool confirm = false;
                a.DoOnConfirmOverwrite(fileName, target, confirm);
                return confirm;
            }
            case omNever: return false;
            case omIfNewer: return there.Age < entryTime;
            case omIfOlder: return there.Age > entryTime;
            default: return true;
        }
    }

    // Writes entry itemNo to target. An existing target is replaced only
    // when the entry succeeded: the entry goes to a temporary file beside
    // it, which is renamed over it at the end, so a corrupt entry, a cancel
    // or a full disk never costs the user the file that was there. A new
    // file is written in place and deleted again when the entry fails. The
    // time stamp and the attributes are set through the open file.
    // out: the target, just created as a new file, when none existed.
    void WriteEntry(int32_t itemNo, const std::u16string& target, bool targetExists, uint32_t attr,
                    std::unique_ptr<TFileStream> out) {
        const TDirItem& item = a.FDMHandle->CDir->GetItemPtr(itemNo);
        const uint32_t dosTime = static_cast<uint32_t>(item.CentralDir.lastModDate) << 16 | item.CentralDir.lastModTime;
        std::u16string temp = target;
        if (targetExists) out = CreateTemp(target, temp);
        try {
            a.ExtractItem(itemNo, *out);
        } catch (...) {
            out->SetFileDateTime(dosTime);
            out.reset();
            WDeleteFile(temp);
            throw;
        }
        out->SetFileDateTime(dosTime);
        const bool keep = !a.FSkipFile && !a.FProgressCancel;
        // Only the MS-DOS bits a file can carry: archives made on other
        // systems keep their own permission bits in the upper half, which
        // the system's attribute call would refuse as a whole.
        constexpr uint32_t kFileAttributeBits = faReadOnly | faHidden | faSysFile | faArchive;
        const bool setsAttributes = keep && a.FOptions->SetAttributes();
        if (setsAttributes) out->SetAttributes(attr & kFileAttributeBits);
        if (keep && a.RestoresModes(item)) {
            // A file made here has 0666 less the umask already, unless the
            // read-only attribute just took its write bits: setting the same
            // mode again would be one more system call per file.
            const uint32_t mode = item.UnixMode() & ~a.Umask() & 0777;
            const bool madeReadOnly = setsAttributes && (attr & faReadOnly) != 0;
            if (targetExists || madeReadOnly || mode != (0666 & ~a.Umask())) out->SetUnixMode(mode);
        }
        if (a.FOptions->FlushBuffers() && IsRemovableDrive(target)) out->Flush();
        out.reset();
        if (!keep) {
            WDeleteFile(temp);
            return;
        }
        if (targetExists) a.ReplaceWithTemp(temp, target);
    }
};

// ------------------------------------------------------------------ tagging

void TZABaseArchiver::TagFilesBy(const std::function<bool(TZAArchiveItem&)>& findFirst) {
    TZADirArray& dir = *FDMHandle->CDir;
    dir.ClearTags();
    TZAArchiveItem f;
    for (bool ok = findFirst(f); ok; ok = FindNext(f)) dir.GetItemPtr(f.Handle.ItemNo).Tagged = true;
}

void TZABaseArchiver::TagFiles(const std::u16string& fileMask, int32_t searchAttr,
                               const std::u16string& exclusionMask) {
    TagFilesBy([&](TZAArchiveItem& f) { return FindFirst(fileMask, f, searchAttr, exclusionMask); });
}

void TZABaseArchiver::ExtractFiles(const std::u16string& fileMask, int32_t searchAttr,
                                   const std::u16string& exclusionMask) {
    TBatch::Run(*this, poExtract, [&](TZAArchiveItem& f) { return FindFirst(fileMask, f, searchAttr, exclusionMask); });
}

void TZABaseArchiver::ExtractFiles() {
    TBatch::Run(*this, poExtract, [&](TZAArchiveItem& f) { return FindFirst(f); });
}

void TZABaseArchiver::TestFiles(const std::u16string& fileMask, int32_t searchAttr,
                                const std::u16string& exclusionMask) {
    TBatch::Run(*this, poTest, [&](TZAArchiveItem& f) { return FindFirst(fileMask, f, searchAttr, exclusionMask); });
}

void TZABaseArchiver::TestFiles() {
    TBatch::Run(*this, poTest, [&](TZAArchiveItem& f) { return FindFirst(f); });
}

void TZABaseArchiver::ProcessTaggedFiles(TZAProcessOperation operation) {
    TEngineLockGuard lock;
    // The decoding buffers and inflater serve this batch only.
    struct TReleaseWork {
        std::unique_ptr<TZAEntryWorkspace>& work;
        ~TReleaseWork() { work.reset(); }
    } release{FDecodeWork};
    TBatch batch(*this, operation);
    batch.Start();
    bool started = true;
    if (batch.reports) {
        DoOnOverallProgress(0, operation, ppStart, FProgressCancel);
        started = !FProgressCancel;
    }
    if (started) {
        batch.ProcessEntries();
        if (batch.reports)
            batch.RaiseKeepingCancel([&] { DoOnOverallProgress(100, operation, ppEnd, FProgressCancel); });
    }
    if (FProgressCancel || batch.action == fxaAbort) CancelUpdate();
}

// --------------------------------------------------------------- one entry

bool TZABaseArchiver::MakesLink(const TDirItem& item) const {
    return FOptions->RestoreUnixLinks() && WHasUnixFiles() && item.IsUnixLink() && !item.IsFolder();
}

bool TZABaseArchiver::RestoresModes(const TDirItem& item) const {
    // A link written as a file holding its target keeps the file's mode.
    return FOptions->RestoreUnixModes() && WHasUnixFiles() && item.UnixMode() != 0 && !item.IsUnixLink();
}

uint32_t TZABaseArchiver::Umask() {
    if (FUmask == kUmaskUnread) FUmask = WGetUmask();
    return FUmask;
}

void TZABaseArchiver::ApplyFolderModes() {
    // Deepest first, so that a folder that loses its write bit has its own
    // folders set already. A folder is set only where the walk from the base
    // folder still reaches it without leaving it, never through a link.
    std::stable_sort(FFolderModes.begin(), FFolderModes.end(),
                     [](const TFolderMode& x, const TFolderMode& y) { return x.Sub.size() > y.Sub.size(); });
    const uint32_t mask = FFolderModes.empty() ? 0 : Umask();
    for (const TFolderMode& f : FFolderModes) {
        if (WForceDirectoriesBelow(f.Base, f.Sub) == frMade) WSetFolderUnixMode(f.Base + f.Sub, f.Mode & ~mask);
    }
    FFolderModes.clear();
}

void TZABaseArchiver::CheckNotWrittenYet(const std::u16string& target) {
    // Two entries whose stored paths lead to one file: the second is
    // reported rather than replacing (or being skipped for) the first.
    // Without folders, entries of one name in different folders meet by
    // design and go by the overwrite rule.
    if (FOptions->CreateDirs() && FWrittenPaths.count(WFileNameKey(target)))
        throw EZAException(neCannotCreateFile, {target}, this);
}

void TZABaseArchiver::ReplaceWithTemp(const std::u16string& temp, const std::u16string& target) {
    // The rename replaces the name itself: a link there is replaced, and
    // what it points to is neither opened nor changed. A read-only target
    // keeps its attributes when the rename fails.
    if (!WReplaceFile(temp, target)) {
        WDeleteFile(temp);
        throw EZAException(neCannotCreateFile, {target}, this);
    }
}

void TZABaseArchiver::ExtractTaggedFile(int32_t itemNo, std::u16string fileName, std::u16string destDir) {
    const TDirItem& item = FDMHandle->CDir->GetItemPtr(itemNo);
    const uint32_t storedAttr = item.CentralDir.externalAttr;
    const bool isFolder = item.IsFolder();
    const int32_t entryTime =
        static_cast<int32_t>(static_cast<uint32_t>(item.CentralDir.lastModDate) << 16 | item.CentralDir.lastModTime);
    uint32_t attr = storedAttr;
    const std::u16string storedName = fileName;
    DoOnExtractFile(fileName, attr, item.Comment);

    TBatch batch(*this, poExtract);
    const bool isStoredName = fileName == storedName;
    batch.PlaceName(fileName, isStoredName, destDir);
    batch.MakeFolders(fileName, destDir, isStoredName);
    if (isFolder) {
        if (RestoresModes(item) && FOptions->CreateDirs())
            FFolderModes.push_back({destDir, fileName, item.UnixMode() & UNIX_PERMISSION_BITS});
        return;
    }
    if (MakesLink(item)) {
        batch.MakeLink(itemNo, fileName, destDir, entryTime);
        return;
    }

    // A new file is created at once; only when something of that name is
    // there already do the overwrite rules run. That may be a file or a
    // link, which is replaced like a file (never followed), or a name that
    // the file layer cannot see (Wine hides a link that leads nowhere),
    // which counts as a file whose attributes and age cannot be read; a
    // folder cannot be replaced by a file.
    // A file that an earlier entry of this batch wrote (two entries of one
    // path) goes by the overwrite rules like any file that is there.
    std::u16string target = destDir + fileName;
    std::unique_ptr<TFileStream> fresh = batch.CreateOutput(target, target);
    if (!fresh) {
        const TZAPathInfo there = WPathInfo(target);
        if (there.Kind == pkFolder) throw EZAException(neCannotCreateFile, {target}, this);
        if (!batch.MayReplace(fileName, target, entryTime, there)) return;
    }
    const bool targetExists = !fresh;
    batch.WriteEntry(itemNo, target, targetExists, attr, std::move(fresh));
}

}  // namespace za
