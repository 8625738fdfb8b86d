// Extraction to disk and the batch processor of tagged entries.
#include <algorithm>
#include <chrono>
#include <random>

#include "archive/Archiver.h"
#include "archive/ZAExcept.h"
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

#ifdef _WIN32
bool IsDeviceName(std::u16string component) {
    // CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with or without
    // an extension: Windows opens the device instead of creating a file.
    const size_t dot = component.find(u'.');
    if (dot != std::u16string::npos) component.resize(dot);
    while (!component.empty() && (component.back() == u' ' || component.back() == u'.')) component.pop_back();
    component = WideUpperCase(component);
    static const char16_t* const names[] = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
    for (const char16_t* n : names)
        if (component == n) return true;
    if (component.size() == 4 && (component.compare(0, 3, u"COM") == 0 || component.compare(0, 3, u"LPT") == 0) &&
        component[3] >= u'1' && component[3] <= u'9')
        return true;
    return false;
}
#endif

// A name for the temporary file beside the target, in its folder and no
// longer than its name (8 to 12 characters): a target whose name is at the
// system's limit can still be replaced.
std::u16string TempNameFor(const std::u16string& target) {
    static std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static const char16_t digits[] = u"0123456789abcdef";
    const size_t cut = target.find_last_of(u"\\/") + 1;  // 0 when there is no folder part
    const size_t length = std::clamp<size_t>(target.size() - cut, 8, 12);
    std::u16string name;
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = target.substr(0, cut) + u"~";
        uint64_t r = rng();
        for (size_t i = 1; i < length; ++i, r >>= 4) name += digits[r & 0xF];
        if (!WFileExists(name)) break;
    }
    return name;
}

// The written-files key of a target: paths differing only in letter case
// are one file where file names are not case-sensitive.
std::u16string WrittenKey(const std::u16string& target) {
#ifdef _WIN32
    return WideLowerCase(target);
#else
    return target;
#endif
}

}  // namespace

bool TZABaseArchiver::IsOutsideBaseDir(const std::u16string& fileName) const {
    // The name as Windows would resolve it below the base folder: both '/'
    // and '\' separate, trailing dots and blanks of a component are dropped.
    if (fileName.empty()) return false;
    if (fileName[0] == u'\\' || fileName[0] == u'/') return true;  // absolute or UNC
    if (fileName.find(u':') != std::u16string::npos) return true;   // drive or stream name
    int depth = 0;
    size_t start = 0;
    while (start <= fileName.size()) {
        size_t end = fileName.find_first_of(u"\\/", start);
        if (end == std::u16string::npos) end = fileName.size();
        std::u16string part = fileName.substr(start, end - start);
        const bool last = end == fileName.size();
        if (part.empty() && !last) return true;  // a doubled separator
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) {
            if (part == u"." || part == u"..") break;
            part.pop_back();
        }
        if (part == u"..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != u".") {
            ++depth;
#ifdef _WIN32
            if (IsDeviceName(part)) return true;
            for (char16_t c : part)
                if (c < 0x20) return true;
#endif
        }
        start = end + 1;
    }
    return false;
}

// ------------------------------------------------------------------ tagging

void TZABaseArchiver::TagFilesBy(const std::function<bool(TZAArchiveItem&)>& findFirst) {
    TZADirArray& dir = *FDMHandle->CDir;
    dir.ClearTags();
    TZAArchiveItem f;
    for (bool ok = findFirst(f); ok; ok = FindNext(f)) dir.GetItemPtr(f.Handle.ItemNo).Tagged = true;
}

void TZABaseArchiver::TagFiles(const std::u16string& fileMask, int32_t searchAttr, const std::u16string& exclusionMask) {
    TagFilesBy([&](TZAArchiveItem& f) { return FindFirst(fileMask, f, searchAttr, exclusionMask); });
}

void TZABaseArchiver::ExtractFiles(const std::u16string& fileMask, int32_t searchAttr,
                                   const std::u16string& exclusionMask) {
    CheckInactive();
    CheckInUpdate();
    TagFiles(fileMask, searchAttr, exclusionMask);
    ProcessTaggedFiles(poExtract);
}

void TZABaseArchiver::ExtractFiles() {
    CheckInactive();
    CheckInUpdate();
    TagFilesBy([&](TZAArchiveItem& f) { return FindFirst(f); });
    ProcessTaggedFiles(poExtract);
}

void TZABaseArchiver::TestFiles(const std::u16string& fileMask, int32_t searchAttr, const std::u16string& exclusionMask) {
    CheckInactive();
    CheckInUpdate();
    TagFiles(fileMask, searchAttr, exclusionMask);
    ProcessTaggedFiles(poTest);
}

void TZABaseArchiver::TestFiles() {
    CheckInactive();
    CheckInUpdate();
    TagFilesBy([&](TZAArchiveItem& f) { return FindFirst(f); });
    ProcessTaggedFiles(poTest);
}

// ------------------------------------------------------------------ batches

void TZABaseArchiver::ProcessTaggedFiles(TZAProcessOperation operation) {
    TEngineLockGuard lock;
    TZADirArray& dir = *FDMHandle->CDir;
    FProcessedFileNo = 0;
    FProcessedFileCount = 0;
    for (int32_t i = 0; i < dir.Count(); ++i)
        if (dir.GetItemPtr(i).Tagged) ++FProcessedFileCount;
    FProgressCancel = false;
    FProgressEnabled = true;
    FLastFolderMade.clear();
    FWrittenPaths.clear();
    const bool reports = operation == poExtract || operation == poTest;

    TZAAction action = fxaIgnore;
    bool started = true;
    if (reports) {
        DoOnOverallProgress(0, operation, ppStart, FProgressCancel);
        started = !FProgressCancel;
    }
    if (started) {
        for (int32_t i = 0; i < FDMHandle->CDir->Count(); ++i) {
            if (!FDMHandle->CDir->GetItemPtr(i).Tagged) continue;
            FDMHandle->CDir->GetItemPtr(i).Operation = operation;
            bool stopBatch = false;
            do {
                action = fxaIgnore;
                std::u16string name = FDMHandle->CDir->GetItemPtr(i).Name;
                std::replace(name.begin(), name.end(), u'/', u'\\');
                try {
                    bool confirm = true;
                    DoOnConfirmProcessFile(name, operation, confirm);
                    if (!confirm) break;
                    if (FCurrentDir.empty()) FCurrentDir = WGetCurrentDir();
                    const std::u16string destDir = GetSlashedDir(FBaseDir, FCurrentDir);
                    const std::u16string stored = FDMHandle->CDir->GetItemPtr(i).Name;
                    if (reports) {
                        DoOnFileProgress(stored, 0, operation, ppStart, FProgressCancel);
                        if (FProgressCancel) {
                            stopBatch = true;
                            break;
                        }
                    }
                    if (operation == poExtract) ExtractTaggedFile(i, name, destDir);
                    else if (operation == poTest) TestTaggedFile(i, name);
                    const bool wasCancelled = FProgressCancel;
                    if (reports) DoOnFileProgress(stored, 100, operation, ppEnd, FProgressCancel);
                    FProgressCancel = FProgressCancel || wasCancelled;
                    if (FProgressCancel) {
                        stopBatch = true;
                        break;
                    }
                    ++FProcessedFileNo;
                } catch (const EZAException& e) {
                    DoOnProcessFileFailure(name, operation, e.NativeError, e.ErrorCode, e.Message(), action);
                }
            } while (action == fxaRetry);
            if (stopBatch || action == fxaAbort || FProgressCancel) break;
        }
        const bool wasCancelled = FProgressCancel;
        if (reports) DoOnOverallProgress(100, operation, ppEnd, FProgressCancel);
        FProgressCancel = FProgressCancel || wasCancelled;
    }
    if (FProgressCancel || action == fxaAbort) CancelUpdate();
}

// --------------------------------------------------------------- one entry

void TZABaseArchiver::CheckNotWrittenYet(const std::u16string& target) {
    // Two entries whose stored paths lead to one file: the second is
    // reported rather than replacing (or being skipped for) the first.
    // Without folders, entries of one name in different folders meet by
    // design and go by the overwrite rule.
    if (FOptions->CreateDirs() && FWrittenPaths.count(WrittenKey(target))) throw EZAException(19, {target}, this);
}

void TZABaseArchiver::ReplaceWithTemp(const std::u16string& temp, const std::u16string& target) {
    // A read-only file cannot be replaced: its attributes are cleared for
    // the rename and put back when the rename fails.
    const int32_t oldAttr = WFileGetAttr(target);
    WFileSetAttr(target, 0);
    if (!WRenameFile(temp, target)) {
        if (oldAttr != -1) WFileSetAttr(target, static_cast<uint32_t>(oldAttr));
        WDeleteFile(temp);
        throw EZAException(19, {target}, this);
    }
}

void TZABaseArchiver::ExtractTaggedFile(int32_t itemNo, std::u16string fileName, std::u16string destDir) {
    const TDirItem& item = FDMHandle->CDir->GetItemPtr(itemNo);
    const uint32_t storedAttr = item.CentralDir.externalAttr;
    const bool isFolder = item.IsFolder();
    const uint16_t date = item.CentralDir.lastModDate, time = item.CentralDir.lastModTime;
    uint32_t attr = storedAttr;
    const std::u16string storedName = fileName;
    DoOnExtractFile(fileName, attr, item.Comment);

    if (fileName == storedName) {
        // A stored name is only ever joined below the base folder. A name
        // that a handler gave is the caller's choice and is used as given.
        if (IsOutsideBaseDir(fileName)) throw EZAException(63, {fileName}, this);
    } else if (fileName.find(u':') != std::u16string::npos || fileName.find(u"\\\\") != std::u16string::npos
#ifndef _WIN32
               || (!fileName.empty() && fileName[0] == u'/')  // a POSIX absolute path
#endif
    ) {
        destDir.clear();  // a full path
    }

    if (!FOptions->CreateDirs()) {
        fileName = WExtractFileName(fileName);
    } else {
        const std::u16string folder = destDir + WExtractFilePath(fileName);
        // Entries of one folder usually follow each other: a folder made (or
        // found) for the previous entry is not looked up again.
        if (folder != FLastFolderMade) {
            bool made = false;
            try {
                made = WForceDirectories(folder);
            } catch (...) {
                made = false;
            }
            if (!made) throw EZAException(20, {folder}, this);
            FLastFolderMade = folder;
        }
    }
    if (isFolder) return;

    std::u16string target = destDir + fileName;
    CheckNotWrittenYet(target);
    const bool targetExists = WFileExists(target);
    if (targetExists) {
        if (!FOptions->ReplaceReadOnly()) {
            const int32_t a = WFileGetAttr(target);
            if (a != -1 && (a & faReadOnly)) return;
        }
        const int32_t entryTime = static_cast<int32_t>(static_cast<uint32_t>(date) << 16 | time);
        bool replace = true;
        switch (FOptions->OverwriteMode()) {
            case omPrompt: {
                bool confirm = false;
                DoOnConfirmOverwrite(fileName, target, confirm);
                replace = confirm;
                break;
            }
            case omAlways: replace = true; break;
            case omNever: replace = false; break;
            case omIfNewer: replace = WFileAge(target) < entryTime; break;
            case omIfOlder: replace = WFileAge(target) > entryTime; break;
            default: replace = true; break;
        }
        if (!replace) return;
    }

    // An existing target is replaced only when the entry succeeded: the
    // entry goes to a temporary file beside it, which is renamed over it at
    // the end, so a corrupt entry, a cancel or a full disk never costs the
    // user the file that was there. A new file is written in place and
    // deleted again when the entry fails.
    const std::u16string temp = targetExists ? TempNameFor(target) : target;
    std::unique_ptr<TFileStream> out;
    try {
        out = std::make_unique<TFileStream>(temp, fmCreate);
    } catch (const Exception&) {
        throw EZAException(19, {target}, this);
    }
    bool failed = false;
    try {
        ExtractItem(itemNo, *out);
    } catch (...) {
        failed = true;
        out->SetFileDateTime(static_cast<uint32_t>(date) << 16 | time);
        out.reset();
        WDeleteFile(temp);
        throw;
    }
    out->SetFileDateTime(static_cast<uint32_t>(date) << 16 | time);
    if (FOptions->FlushBuffers() && IsRemovableDrive(target)) out->Flush();
    out.reset();
    if (failed || FSkipFile || FProgressCancel) {
        WDeleteFile(temp);
        return;
    }
    if (targetExists) ReplaceWithTemp(temp, target);
    FWrittenPaths.insert(WrittenKey(target));
    // Only the MS-DOS bits a file can carry: archives made on other systems
    // keep their own permission bits in the upper half, which the system's
    // attribute call would refuse as a whole.
    constexpr uint32_t kFileAttributeBits = faReadOnly | faHidden | faSysFile | faArchive;
    if (FOptions->SetAttributes()) WFileSetAttr(target, attr & kFileAttributeBits);
}

}  // namespace za
