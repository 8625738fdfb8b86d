// The archive component: settings, open and close, masks and search.
//
// Use: set FileName (and options), OpenArchive(), then FindFirst/FindNext or
// the extraction operations, then CloseArchive(). Every failure the engine
// detects is an EZAException (archive/ZAExcept.h) whose message starts with
// the component's Name; the platform's own failures (a file that cannot be
// opened, a short read) are the platform exceptions of platform/Exceptions.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/Events.h"
#include "archive/Volumes.h"
#include "archive/ZARecords.h"
#include "archive/Threads.h"
#include "archive/ZipCrypto.h"
#include "platform/Component.h"

namespace za {

class TStream;
class TZADirManager;
class TZAEntryWorkspace;
struct TZADecodeSettings;
struct TZAEndRecords;
struct TZAEntrySource;

/// A search attribute that lets every entry through: files, folders, hidden
/// and system entries.
constexpr int32_t faAnyFile = 0x3F;

using TZAStringList = std::vector<std::u16string>;

enum TZAStorePathMode : uint8_t { spNoPath = 0, spRelativePath = 1, spFullPath = 2, spFullPathWithDrive = 3 };
enum TZAFileShareMode : uint8_t {
    smShareCompat = 0,
    smShareExclusive = 1,
    smShareDenyWrite = 2,
    smShareDenyRead = 3,
    smShareDenyNone = 4
};
enum TZAOverwriteMode : uint8_t { omPrompt = 0, omAlways = 1, omNever = 2, omIfNewer = 3, omIfOlder = 4 };
enum TZACompressionLevel : uint8_t { clNone = 0, clFastest = 1, clNormal = 2, clMax = 3 };
enum TZip64Mode : uint8_t { zmDisabled = 0, zmAuto = 1, zmAlways = 2 };
enum TZACompressionAlgorithm : uint8_t { caZLIB = 0, caBZIP = 1, caPPM = 2 };
/// The inflater of deflated entries: the fastest the build has (ISA-L where
/// it is built in, zlib for small entries and otherwise), or zlib alone.
enum TZAInflaterChoice : uint8_t { icFastest = 0, icZlib = 1 };

/// The component's options. Defaults as set by the constructor.
class TZAOptions {
public:
    TZAStorePathMode StorePath() const { return FStorePath; }
    void SetStorePath(TZAStorePathMode v) { FStorePath = v; }
    bool Recurse() const { return FRecurse; }
    void SetRecurse(bool v) { FRecurse = v; }
    TZAFileShareMode ShareMode() const { return FShareMode; }
    void SetShareMode(TZAFileShareMode v) { FShareMode = v; }
    TZAOverwriteMode OverwriteMode() const { return FOverwriteMode; }
    void SetOverwriteMode(TZAOverwriteMode v) { FOverwriteMode = v; }
    bool CreateDirs() const { return FCreateDirs; }
    void SetCreateDirs(bool v) { FCreateDirs = v; }
    bool ReplaceReadOnly() const { return FReplaceReadOnly; }
    void SetReplaceReadOnly(bool v) { FReplaceReadOnly = v; }
    bool SetAttributes() const { return FSetAttributes; }
    void SetSetAttributes(bool v) { FSetAttributes = v; }
    int32_t SearchAttr() const { return FSearchAttr; }
    void SetSearchAttr(int32_t v) { FSearchAttr = v; }
    bool FlushBuffers() const { return FFlushBuffers; }
    void SetFlushBuffers(bool v) { FFlushBuffers = v; }
    bool OEMFileNames() const { return FOEMFileNames; }
    void SetOEMFileNames(bool v) { FOEMFileNames = v; }
    /// On POSIX systems, an entry made on Unix or macOS that carries a file
    /// type gets its permission bits (rwx, masked by the umask); folders get
    /// theirs after the batch. Off by default; no effect on Windows.
    bool RestoreUnixModes() const { return FRestoreUnixModes; }
    void SetRestoreUnixModes(bool v) { FRestoreUnixModes = v; }
    /// On POSIX systems, an entry of the Unix link type becomes a symbolic
    /// link, made after every other entry of the batch and only when its
    /// target stays below the base folder (else native error 65). Off by
    /// default, and on Windows: the target's text is written as a file.
    bool RestoreUnixLinks() const { return FRestoreUnixLinks; }
    void SetRestoreUnixLinks(bool v) { FRestoreUnixLinks = v; }
    /// Threads an operation may use, the caller's own included. 0 or 1 (the
    /// default): everything runs on the caller's thread. 2: one helper
    /// thread reads and decrypts a large entry's next block (or writes its
    /// output) while the caller's thread inflates; 3 or more: both. Helpers
    /// belong to the entry being decoded and are joined before it is done.
    int32_t Threads() const { return FThreads; }
    void SetThreads(int32_t v) { FThreads = v; }
    /// Entry size (compressed or not, in bytes) from which helper threads
    /// are used when Threads allows them; smaller entries cost more to hand
    /// over than they gain.
    int64_t HelperFrom() const { return FHelperFrom; }
    void SetHelperFrom(int64_t v) { FHelperFrom = v; }
    TZAInflaterChoice Inflater() const { return FInflater; }
    void SetInflater(TZAInflaterChoice v) { FInflater = v; }
    /// How helper threads are made (empty: std::thread).
    const TZAThreadFactory& ThreadFactory() const { return FThreadFactory; }
    void SetThreadFactory(TZAThreadFactory v) { FThreadFactory = std::move(v); }

    void Assign(const TZAOptions& source) { *this = source; }

private:
    TZAStorePathMode FStorePath = spRelativePath;
    bool FRecurse = true;
    TZAFileShareMode FShareMode = smShareDenyNone;
    TZAOverwriteMode FOverwriteMode = omAlways;
    bool FCreateDirs = true;
    bool FReplaceReadOnly = true;
    bool FSetAttributes = true;
    int32_t FSearchAttr = 10431;  // 0x28BF
    bool FFlushBuffers = true;
    bool FOEMFileNames = true;
    bool FRestoreUnixModes = false;
    bool FRestoreUnixLinks = false;
    int32_t FThreads = 1;
    int64_t FHelperFrom = int64_t{4} << 20;
    TZAInflaterChoice FInflater = icFastest;
    TZAThreadFactory FThreadFactory;
};

/// Search state kept in the caller's search record.
struct TInternalSearchRec {
    int32_t ItemNo = 0;
    char16_t CFindMask[260] = {};
    bool FWildCards = false;
    int32_t FFindAttr = 0;
    std::u16string ExclusionMask;
    bool UseProperties = false;
};

/// The search record, owned by the caller.
struct TZAArchiveItem {
    std::u16string FileName;    ///< name without its folder
    std::u16string StoredPath;  ///< folder with '\' separators and a trailing '\'
    int64_t CompressedSize = 0;
    int64_t UncompressedSize = 0;
    double CompressionRate = 0;
    bool Encrypted = false;
    uint16_t LastModFileDate = 0;
    uint16_t LastModFileTime = 0;
    int32_t CRC = 0;
    uint32_t ExternalFileAttributes = 0;
    std::string Comment;
    TInternalSearchRec Handle;
};

class TZABaseArchiver : public TComponent {
public:
    explicit TZABaseArchiver(TComponent* owner);
    ~TZABaseArchiver() override;

    // --- open and close ---------------------------------------------------
    /// Opens FileName for reading and writing when possible, else read-only.
    /// A missing file creates a new, empty archive. Raises error 9 for a name
    /// without a file-name part.
    void OpenArchive();
    /// Opens FileName with the given mode (0xFFFF creates). Raises 10, 12
    /// (file missing), 28, 48 (no end record, OpenCorruptedArchives off) and
    /// the errors of directory loading; the platform's open error when the
    /// file cannot be opened.
    void OpenArchive(uint16_t mode);
    /// Opens the archive held in a caller's stream (a memory stream, say).
    /// The stream stays the caller's: it is not freed, and must outlive the
    /// open archive. Raises 48 (no end record, OpenCorruptedArchives off) and
    /// the errors of directory loading.
    void OpenArchive(TStream& stream);
    void CloseArchive();
    void CancelUpdate();
    bool GetInUpdate() const { return FUpdateCount > 0; }
    bool InUpdate() const { return GetInUpdate(); }
    /// Raises error 13 when no archive is open.
    void CheckInactive() const;
    /// Raises error 26 while an update is in progress.
    void CheckInUpdate() const;
    void Lock();
    void Unlock();
    /// Replaces the archive stream by a file stream on fileName opened with
    /// FileOpenMode, and records the name as VolumeFileName.
    void ReopenFileStream(const std::u16string& fileName);
    static bool IsSFXArchive(const std::u16string& fileName);
    static int32_t ShareModeToInt(TZAFileShareMode mode);
    std::u16string GetTempFileName();
    /// Makes the volume the record names the open one. A single-volume
    /// archive (SpanningMode smNone) is its own every volume: nothing is
    /// asked. Otherwise, unless that volume is open already, raises the
    /// first-, last- or middle-volume request until it is answered with an
    /// existing file, which then replaces the archive stream. Raises error 45
    /// when a request is cancelled, or answered with an empty name for a
    /// split archive; the platform's open error when the file cannot be
    /// opened (no volume is open then; the next request opens one).
    virtual void OpenVolume(TZAVolumeNumberInfo& volume);
    /// Rewrites fileName into the default name of volume volumeNumber
    /// (0-based; negative: the last volume) under the current spanning mode
    /// and naming scheme. With checkExisting, a spanned volume whose file is
    /// missing is named by the other scheme when that file exists. Where
    /// file names are case-sensitive, a generated extension (".Z01", ".ZIP",
    /// ".exe") is matched to an existing file whose extension differs only
    /// in letter case (zip tools write ".z01" and ".zip").
    void MakeDefaultVolumeName(std::u16string& fileName, int32_t volumeNumber, bool checkExisting) const;
    /// Sets SpanningMode (and possibly flips SpanningOptions.AdvancedNaming)
    /// from the end records just found on the open volume.
    void DetectSpanning(const TZAEndRecords& end);
    /// File name of the volume whose stream is open now.
    const std::u16string& GetVolumeFileName() const { return VolumeFileName; }

    // --- masks and search -------------------------------------------------
    bool IsInternalFileMatchMask(const std::u16string& fileName, const std::u16string& mask) const;
    bool IsItemMatches(int32_t itemNo, const TZAArchiveItem& f) const;
    static bool CheckAttributesMatch(int32_t attr, int32_t searchAttr);
    /// Starts a search; false when no entry matches. Requires an open
    /// archive (error 13 otherwise).
    bool FindFirst(const std::u16string& fileMask, TZAArchiveItem& f, int32_t searchAttr,
                   const std::u16string& exclusionMask);
    /// Starts a search with the masks of FileMasks and ExclusionMasks.
    bool FindFirst(TZAArchiveItem& f);
    bool FindNext(TZAArchiveItem& f);
    bool InternalFind(TZAArchiveItem& f);

    // --- extraction and testing (Extract.cpp, Decompress.cpp) --------------
    /// Extracts the entries selected by the mask, the attribute filter and
    /// the exclusion mask below BaseDir. Raises 13 (not open) and 26 (in
    /// update); every per-entry engine error goes to OnProcessFileFailure
    /// (default: the failure prompt) and never leaves the call. Exceptions
    /// of other classes (stream read errors, errors raised by handlers)
    /// leave it after the current output is cleaned up.
    void ExtractFiles(const std::u16string& fileMask, int32_t searchAttr, const std::u16string& exclusionMask);
    /// The same with the masks of FileMasks and ExclusionMasks.
    void ExtractFiles();
    /// Decompresses the selected entries without writing them, checking
    /// sizes, CRC-32 and authentication codes (per-entry errors as above).
    void TestFiles(const std::u16string& fileMask, int32_t searchAttr, const std::u16string& exclusionMask);
    void TestFiles();
    /// Clears every tag, then tags the entries the search finds.
    void TagFiles(const std::u16string& fileMask, int32_t searchAttr, const std::u16string& exclusionMask);
    /// The batch processor: the tagged entries, in list order, under the
    /// engine lock.
    void ProcessTaggedFiles(TZAProcessOperation operation);
    /// Extracts entry itemNo to destDir + fileName (fileName with '').
    void ExtractTaggedFile(int32_t itemNo, std::u16string fileName, std::u16string destDir);
    /// Decompresses entry itemNo to a stream that discards its bytes.
    void TestTaggedFile(int32_t itemNo, const std::u16string& fileName);
    /// Decompresses entry itemNo into stream and verifies it. Raises 16
    /// (index), 55 (Deflate64) and 8 (data error, unless cancelled, skipped
    /// or ExtractCorruptedFiles).
    void ExtractItem(int32_t itemNo, TStream& stream);
    /// Entry itemNo (or the entry of that name, '\\' or '/' between its
    /// folders, any letter case) as a stream the caller reads its decoded
    /// bytes from, in pieces of any size, until Read returns 0. The password
    /// and its requests are those of extraction; the read that reaches the
    /// end checks the size and the CRC-32 (or authentication code) and
    /// raises error 8 when they fail, as it does for data that cannot be
    /// decoded or ends early. No progress events. Raises 16 (no such entry),
    /// 55 (Deflate64) and 8 (no local header, a method without a decoder, or
    /// the entry skipped at the password request). The stream may be read
    /// while the archive stays open and is not otherwise used; it cannot
    /// seek or be written.
    std::unique_ptr<TStream> OpenEntryStream(int32_t itemNo);
    std::unique_ptr<TStream> OpenEntryStream(const std::u16string& name);
    /// True when the entry was decompressed and verified.
    /// itemNo: the entry's index in the list (-1 for an entry outside it).
    bool InternalDecompressFile(TStream& inStream, TStream& outStream, TDirItem& item, int32_t itemNo = -1);
    /// Reads 12 header bytes from rfs, sets the keys from the password and
    /// checks the header's last byte against the local header's CRC (or,
    /// with a data descriptor, its time).
    bool ZipInitPassword(TStream& rfs, const std::string& password, TZipKey& key, uint32_t crc32, uint16_t lastModTime,
                         uint16_t genPurposeFlag);
    /// Entries processed and tagged in the last batch.
    int32_t ProcessedFileNo() const { return FProcessedFileNo; }
    int32_t ProcessedFileCount() const { return FProcessedFileCount; }

    // --- event dispatchers: the handler when one is set, else the default --
    virtual void DoOnOverallProgress(double progress, TZAProcessOperation operation, TZAProgressPhase phase,
                                     bool& cancel);
    virtual void DoOnFileProgress(const std::u16string& fileName, double progress, TZAProcessOperation operation,
                                  TZAProgressPhase phase, bool& cancel);
    virtual void DoOnCopyTempFileProgress(double progress, TZAProgressPhase phase, bool& cancel);
    virtual void DoOnConfirmOverwrite(const std::u16string& sourceFileName, std::u16string& destFileName,
                                      bool& confirm);
    virtual void DoOnConfirmProcessFile(const std::u16string& fileName, TZAProcessOperation operation, bool& confirm);
    virtual void DoOnPassword(const std::u16string& fileName, std::string& newPassword, bool& skipFile);
    virtual void DoOnProcessFileFailure(const std::u16string& fileName, TZAProcessOperation operation,
                                        int32_t nativeError, int32_t errorCode, const std::u16string& errorMessage,
                                        TZAAction& action);
    virtual void DoOnKeptCorruptedFile(const std::u16string& fileName, int32_t nativeError,
                                       const std::u16string& errorMessage);
    virtual void DoOnRequestBlankVolume(int32_t volumeNumber, std::u16string& volumeFileName, bool& cancel);
    /// The volume requests. volumeFileName comes in as the archive's file
    /// name and is replaced by the default name of the volume (volumeNumber
    /// is 0-based; the handler and the disk prompt see it plus 1) before the
    /// handler or the default runs; cancel is cleared first. Defaults: a
    /// spanned archive asks for the disk through the prompt service, any
    /// other only checks that the file exists.
    virtual void DoOnRequestFirstVolume(std::u16string& volumeFileName, bool& cancel);
    virtual void DoOnRequestLastVolume(std::u16string& volumeFileName, bool& cancel);
    virtual void DoOnRequestMiddleVolume(int32_t volumeNumber, std::u16string& volumeFileName, bool& cancel);
    virtual void DoOnDiskFull(int32_t volumeNumber, const std::u16string& volumeFileName, bool& cancel);
    virtual void DoOnProcessVolumeFailure() {}
    virtual void DoOnStoreFile(std::u16string& fileName, uint32_t& fileAttr, std::string& comment,
                               const std::u16string& originalFileName);
    virtual void DoOnExtractFile(std::u16string& fileName, uint32_t& fileAttr, const std::string& comment);

    // --- properties -------------------------------------------------------
    const std::u16string& FileName() const { return FFileName; }
    void SetFileName(const std::u16string& v) { FFileName = v; }
    const std::u16string& BaseDir() const { return FBaseDir; }
    void SetBaseDir(const std::u16string& v) { FBaseDir = v; }
    const std::u16string& TempDir() const { return FTempDir; }
    void SetTempDir(const std::u16string& v) { FTempDir = v; }
    const std::u16string& SFXStub() const { return FSFXStub; }
    void SetSFXStub(const std::u16string& v) { FSFXStub = v; }
    TZAOptions& Options() { return *FOptions; }
    const TZAOptions& Options() const { return *FOptions; }
    void SetOptions(const TZAOptions& v) { FOptions->Assign(v); }
    const TZAStringList& FileMasks() const { return FFileMasks; }
    void SetFileMasks(const TZAStringList& v) { FFileMasks = v; }
    const TZAStringList& ExclusionMasks() const { return FExclusionMasks; }
    void SetExclusionMasks(const TZAStringList& v) { FExclusionMasks = v; }
    const TZAStringList& NoCompressionMasks() const { return FNoCompressionMasks; }
    void SetNoCompressionMasks(const TZAStringList& v) { FNoCompressionMasks = v; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool v);
    TZASpanningMode SpanningMode() const { return FSpanningMode; }
    /// Raises "Cannot set spanning mode on open archive" while open.
    void SetSpanningMode(TZASpanningMode v);
    TZASpanningOptions& SpanningOptions() { return *FSpanningOptions; }
    bool ExtractCorruptedFiles() const { return FExtractCorruptedFiles; }
    void SetExtractCorruptedFiles(bool v) { FExtractCorruptedFiles = v; }
    /// Decode entries whose local header or data lies inside another
    /// entry's (off by default: such entries fail with native error 64).
    bool AllowOverlaps() const { return FAllowOverlaps; }
    void SetAllowOverlaps(bool v) { FAllowOverlaps = v; }
    bool OpenCorruptedArchives() const { return FOpenCorruptedArchives; }
    void SetOpenCorruptedArchives(bool v) { FOpenCorruptedArchives = v; }
    bool UnicodeFilenames() const { return FUnicodeFilenames; }
    void SetUnicodeFilenames(bool v) { FUnicodeFilenames = v; }
    TZACompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TZACompressionLevel v);
    uint8_t CompressionMode() const { return FCompressionMode; }
    /// Raises error 5 above 9.
    void SetCompressionMode(uint8_t v);
    /// "5.01 " whatever the locale; assigning has no effect.
    std::u16string CurrentVersion() const;
    void SetCurrentVersion(const std::u16string&) {}
    const std::string& Password() const { return FPassword; }
    virtual void SetPassword(const std::string& v);
    TZip64Mode Zip64Mode() const { return FZip64Mode; }
    void SetZip64Mode(TZip64Mode v) { FZip64Mode = v; }
    TZACryptoAlgorithm EncryptionMethod() const { return FZACryptoAlgorithm; }
    void SetEncryptionMethod(TZACryptoAlgorithm v) { FZACryptoAlgorithm = v; }
    uint16_t CompressionMethod() const { return FCompressionMethod; }
    bool Active() const { return FActive; }
    TZAVolumeNumberInfo& VolumeNumberInfo() { return FVolumeNumberInfo; }
    bool IsZIPFormat() const { return isZIPFormat; }
    /// Number of entries of the open archive (0 when closed).
    int32_t FileCount() const;
    /// Size of the archive stream in bytes (0 when closed).
    int64_t Size() const;
    /// True when the archive file exists.
    bool Exists() const;
    /// The archive comment (raw bytes), empty when closed.
    std::string Comment() const;
    TStream* CompressedStream() const { return FCompressedStream; }
    /// The archive stream belongs to the caller (OpenArchive with a stream).
    bool HasCustomStream() const { return IsCustomStream; }
    TZADirManager* DMHandle() const { return FDMHandle.get(); }
    /// The open archive's directory was rebuilt from the local headers.
    bool DirRebuilt() const;
    /// Entries the end record of the open archive claims; -1 when it has none.
    int64_t DirEndFileCount() const;

    // --- events -----------------------------------------------------------
    TZANotifyEvent AfterOpen;
    TZAFileProgressEvent OnFileProgress;
    TZAProgressEvent OnOverallProgress;
    TZACopyTempFileProgressEvent OnCopyTempFileProgress;
    TZAConfirmOverwriteEvent OnConfirmOverwrite;
    TZAConfirmProcessFileEvent OnConfirmProcessFile;
    TZAOnPasswordEvent OnPassword;
    TZAProcessFileFailureEvent OnProcessFileFailure;
    TZAKeptCorruptedFileEvent OnKeptCorruptedFile;
    TZAOnRequestFirstVolumeEvent OnRequestFirstVolume;
    TZAOnRequestLastVolumeEvent OnRequestLastVolume;
    TZAOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TZAOnRequestBlankVolumeEvent OnRequestBlankVolume;
    TZAOnDiskFullEvent OnDiskFull;
    TZAOnStoreFileEvent OnStoreFile;
    TZAOnExtractFileEvent OnExtractFile;
    void DoAfterOpen();

    // The volume record of the open volume; the directory manager marks the
    // first volume on it when an archive is created.
    TZAVolumeNumberInfo FVolumeNumberInfo;

protected:
    virtual void SetCompMethod();
    void InternalOpenArchive();
    void InternalCreateArchive();
    /// Both open the archive file and look for its end records.
    TZAEndRecords InternalOpenNonSFXArchive();
    TZAEndRecords InternalOpenSFXArchive();
    void LoadDirectory(const TZAEndRecords& end);
    void FreeStream();

    std::u16string FCurrentDir;
    int32_t FUpdateCount = 0;
    bool FActive = false;
    bool isZIPFormat = false;
    bool IsCustomStream = false;
    std::u16string FFileName;
    std::u16string VolumeFileName;
    uint16_t FileOpenMode = 0;
    std::u16string FTempDir;
    std::u16string FBaseDir;
    std::u16string FSFXStub;
    std::unique_ptr<TZAOptions> FOptions;
    TZAStringList FFileMasks;
    TZAStringList FExclusionMasks;
    TZAStringList FNoCompressionMasks;
    bool FInMemory = false;
    int32_t FProcessedFileNo = 0;
    int32_t FProcessedFileCount = 0;
    int64_t FProcessedFilesTotalSize = 0;
    int64_t FProcessedFilesSize = 0;
    bool FProgressCancel = false;
    bool FProgressEnabled = false;
    bool FSkipFile = false;
    TZASpanningMode FSpanningMode = smNone;
    std::unique_ptr<TZASpanningOptions> FSpanningOptions;
    bool FExtractCorruptedFiles = false;
    bool FAllowOverlaps = false;
    bool FOpenCorruptedArchives = true;
    bool FUnicodeFilenames = false;
    int64_t FProgress = 0;
    int64_t FProgressMax = 0;
    bool FNoProgress = false;
    bool FSuppressPasswordEvent = false;
    bool FUpdated = false;
    std::unique_ptr<TZADirManager> FDMHandle;
    uint16_t FCompressionMethod = 0xFFFF;
    TZACompressionAlgorithm FCompressionAlgorithm = caZLIB;
    TZACryptoAlgorithm FZACryptoAlgorithm = caPkzipClassic;
    uint8_t FCompressionMode = 1;
    TZACompressionLevel FCompressionLevel = clFastest;
    std::string FPassword;
    TStream* FCompressedStream = nullptr;
    TZip64Mode FZip64Mode = zmAuto;

private:
    // The component as the entry decoder's host (Decompress.cpp).
    struct TDecompressState;
    // One entry read by the caller (Decompress.cpp).
    struct TEntryStream;
    TZAEntrySource EntrySource(TStream& inStream, const TDirItem& item) const;
    // The batch processor's steps and those of one entry's extraction
    // (Extract.cpp).
    struct TBatch;
    void RaiseProgress(const TDirItem& item);
    /// The entry's stream positioned at its local header (its volume
    /// opened); raises error 8 where no header can be read there.
    TDirItem& SeekLocalHeader(int32_t itemNo);
    /// The options that rule entry decoding.
    TZADecodeSettings DecodeSettings() const;
    void TagFilesBy(const std::function<bool(TZAArchiveItem&)>& findFirst);
    void CheckNotWrittenYet(const std::u16string& target);
    // Entries of archives made on Unix (Extract.cpp): whether the entry is
    // made a link, whether it gets its mode, the batch's umask, and the
    // folders' modes set at the end of the batch.
    bool MakesLink(const TDirItem& item) const;
    bool RestoresModes(const TDirItem& item) const;
    uint32_t Umask();
    void ApplyFolderModes();
    void ReplaceWithTemp(const std::u16string& temp, const std::u16string& target);

    // Block buffers and inflater of decompression, kept from entry to entry
    // of a batch and released at its end.
    std::unique_ptr<TZAEntryWorkspace> FDecodeWork;
    // The folder made for the previous entry of the running batch.
    std::u16string FLastFolderMade;
    // Files the running extraction batch has written, as compared on this
    // system: a second entry that maps to one of them is reported.
    std::unordered_set<std::u16string> FWrittenPaths;
    // Entries of archives made on Unix, as the running extraction batch
    // restores them: the umask read at its start, the folders whose modes
    // are set at its end (base folder, folder below it, mode), the links it
    // made, and whether it is making the links it put off to its end.
    struct TFolderMode {
        std::u16string Base;
        std::u16string Sub;
        uint32_t Mode;
    };
    uint32_t FUmask = 0;
    std::vector<TFolderMode> FFolderModes;
    std::unordered_set<std::u16string> FLinksMade;
    std::unordered_set<std::string> FLinkIdentities;  // of the links made, as WLinkIdentity tells them
    bool FLinkPhase = false;
    bool FKeysAhead = false;  // entries may read the AES salts of the tagged entries after them
};

/// The ZIP flavour of the component.
class TZipArchiver : public TZABaseArchiver {
public:
    explicit TZipArchiver(TComponent* owner);
    /// Resets EncryptionMethod to caPkzipClassic when no password was held.
    void SetPassword(const std::string& v) override;

protected:
    void SetCompMethod() override;
};

}  // namespace za
