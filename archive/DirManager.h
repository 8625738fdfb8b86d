// TZADirManager: turns an open archive stream into the entry list. It finds
// the end record by scanning backwards, follows ZIP64 records, reads every
// central header, works out a stub in front of the archive and corrects the
// offsets, and rebuilds the list from local headers when the directory is
// unusable (DirRecovery.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/DirArray.h"
#include "archive/Volumes.h"
#include "archive/ZARecords.h"

namespace za {

class TStream;
class TZABaseArchiver;

class TZADirManager {
public:
    /// stream: the archive stream to read (not owned). create: a new, empty
    /// archive (archive writing).
    TZADirManager(TStream* stream, TZABaseArchiver* archiver, bool create);
    ~TZADirManager();
    TZADirManager(const TZADirManager&) = delete;
    TZADirManager& operator=(const TZADirManager&) = delete;

    /// Loads the directory into CDir. Raises EZAException 40 (ZIP64 end
    /// record missing), 57 (sizes larger than the archive, only with
    /// OpenCorruptedArchives off), the errors of recovery (35, 44, 59), and
    /// EReadError for a directory that runs past the stream with
    /// OpenCorruptedArchives off.
    void LoadDir();
    /// Looks for the end record into CentralDirEnd and ArchiveComment; true
    /// when found, and always true when OpenCorruptedArchives is on.
    bool HasCentralDirEnd();
    /// The end-record search: the last record whose comment runs exactly to
    /// the end of the stream, within its last 65,600 bytes.
    bool GetCentralDirEnd(TZAZipCentralDirEnd& record, int64_t& endPos, uint32_t signature);
    /// Forward scan for a signature from position pos in windows of 10,000
    /// bytes; on success pos is where it starts. The stream position is kept.
    static bool FindSignature(TStream& stream, int64_t& pos, int sigLength, const uint8_t* signature);
    void CalculateStubSize(int64_t endPos);
    void ApplyStubOffset();
    bool IsStubOffsetApplied() const;
    /// Next local-header signature with at least 30 bytes after it, at or
    /// after start; -1 when none.
    int64_t FindLocalFileHeader(int64_t start);
    /// Makes the volume the record names the current one (nothing for a
    /// caller's own stream).
    void OpenVolume(TZAVolumeNumberInfo& volume);

    TStream* Stream() const { return FCompressedStream; }

    // Fields, in the order of the record they stand for.
    TStream* FCompressedStream;
    bool FCreate;
    bool FIsCustomStream;
    TZABaseArchiver* FArc;
    std::unique_ptr<TZADirArray> RBCDir;
    std::unique_ptr<TZADirArray> CDir;
    std::string ArchiveComment;
    TZAZip64CentralDirEndLocator Zip64CentralDirEndLocator{};
    TZAZip64CentralDirEnd Zip64CentralDirEnd{};
    TZAZipCentralDirEnd CentralDirEnd{};
    int64_t StubSize = 0;
    bool FZip64 = false;
    bool Aborted = false;
    int64_t CentralDirOffset = 0;

private:
    // The last end-record search, reused while the stream keeps its size:
    // opening asks for it up to three times.
    struct EndSearch {
        bool valid = false;
        TStream* stream = nullptr;
        int64_t size = -1;
        uint32_t signature = 0;
        bool found = false;
        int64_t endPos = -1;
        TZAZipCentralDirEnd record{};
        std::string comment;
    } FEndSearch;

    void InitCentralDirEnd();
    void ReadCentralEntries(TStream& in, TZAVolumeNumberInfo& volume);
    void CheckIfCentralDirIsValid();
    bool CheckFile(TStream& in, int64_t pos, const TZAZipCentralDir& first);
    // Recovery from local headers.
    void TryToBuildCentralDir();
    void BuildCentralDirByLocalHeaders(TStream& in);
    bool FindDataDescriptor(TStream& in, TZAZipDataDescriptor& out, int64_t start);
    static int64_t ScanForSignature(TStream& in, int64_t start, uint32_t signature);
};

/// Reads the name, extra blocks and comment that follow a fixed header
/// already copied into item.CentralDir, from the stream's position, and
/// interprets the ZIP64, Unicode-name and AES blocks. The name is set through
/// list.SetItemName(index, ...). Nothing beyond the declared lengths is read.
void ReadEntryVariablePart(TStream& in, TZADirArray& list, int32_t index, bool oemNames, bool readComment);

/// Decodes stored name bytes: up to the first zero byte; UTF-8 when utf8 is
/// set (general-purpose bit 11), otherwise OEM -> ANSI (when oemNames) and
/// ANSI -> UTF-16.
std::u16string DecodeEntryName(const uint8_t* bytes, size_t length, bool oemNames, bool utf8);

/// Interprets one extra block of item (ZIP64, Unicode name, AES); returns the
/// Unicode name when the block carries a valid one.
bool InterpretExtraBlock(TDirItem& item, const TZAExtraFieldDataBlock& block, std::u16string& unicodeName);

}  // namespace za
