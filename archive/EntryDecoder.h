// Entry decoding: one entry of an archive turned into its bytes on an output
// stream. The unit is handed the archive stream (at the entry's local
// header), the entry, its caller (password source, events, volumes) and the
// output; it keeps nothing of the archive component, so it can be driven
// from memory by tests and the fuzzer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/Inflater.h"
#include "archive/KeyBatch.h"
#include "archive/MethodDecoder.h"
#include "archive/Threads.h"
#include "crypto/ZAKdfHelper.h"
#include "archive/Volumes.h"
#include "archive/ZARecords.h"
#include "archive/ZipCrypto.h"

namespace za {

class TStream;
class TZACryptoTransform;
class TZAHelperThread;

/// What decoding needs from its caller.
class TZAEntryHost {
public:
    virtual ~TZAEntryHost() = default;
    /// Start of an entry: the progress maximum (the uncompressed size, or 2
    /// for an empty entry); clears the skip flag.
    virtual void BeginEntry(int64_t progressMax) = 0;
    /// The password to try; the password handler may replace it.
    virtual std::string& Password() = 0;
    /// Asks for another password after a failed check; true to skip the
    /// entry.
    virtual bool AskPassword(const TDirItem& item) = 0;
    /// Reads the 12-byte header of traditional encryption from in, sets
    /// the keys from Password() and checks the header against the local
    /// header; true when the password passes.
    virtual bool ZipInitPassword(TStream& in, TZipKey& key, const TZAZipFileHeader& local) = 0;
    /// A progress report at done bytes of the entry; returns the cancel
    /// flag as it stands after the report.
    virtual bool Progress(const TDirItem& item, int64_t done) = 0;
    /// A write fell short; true to give up (the cancel flag is then set),
    /// false to try the write again.
    virtual bool GiveUpAfterDiskFull() = 0;
    /// Opens the volume (multi-volume archives) and returns its stream.
    virtual TStream& OpenVolume(TZAVolumeNumberInfo& volume) = 0;
    /// The entry's local header starts at start and its data ends at end
    /// (on the entry's volume, by its declared size); raises when the
    /// caller refuses such an entry before anything of it is decoded.
    virtual void CheckSpan(int64_t start, int64_t end) {
        (void)start;
        (void)end;
    }
    /// Raises the data error (native 8) on behalf of the caller.
    [[noreturn]] virtual void RaiseDataError() = 0;
    /// Appends to salts the salts (saltLen bytes each) of AES entries of the
    /// given encryption algorithm that the caller will decode after this
    /// one, at most max of them, so that their keys are derived with this
    /// entry's. Only a guess: a key derived for nothing costs only time.
    virtual void SaltsAhead(int32_t algorithm, uint32_t saltLen, size_t max, std::vector<std::vector<uint8_t>>& salts) {
        (void)algorithm;
        (void)saltLen;
        (void)max;
        (void)salts;
    }
};

/// How entries are decoded: the archive's settings, handed down.
struct TZADecodeSettings {
    /// Threads a decode may use, the caller's included (0 or 1: none
    /// besides it).
    int32_t threads = 1;
    /// Entry size from which helper threads are used (when threads allows).
    int64_t helperFrom = int64_t{4} << 20;
    /// Deflated entries are inflated by zlib whatever the build's fastest
    /// body is.
    bool zlibOnly = false;
    TZAThreadFactory threadFactory;  // empty: std::thread
};

/// Buffers and inflater state of decoding, made once and reused for every
/// entry of a batch: allocating a megabyte and an inflater per small entry
/// would dominate an archive of many small files. The buffers are not
/// zero-filled, so pages the data never reaches cost no memory.
class TZAEntryWorkspace {
public:
    static constexpr int64_t kBlockSize = 1048576;  // read block and inflate output buffer
    static constexpr int kInSlots = 3;              // read blocks in hand at once: being read, decoded, written
    static constexpr int kOutSlots = 4;             // output buffers: one filled while the others wait to be written
    /// inflater: the body for every entry; without one, CreateInflater()
    /// gives it (the fast body where the build has one and the settings do
    /// not ask for zlib, for entries of any size: even on a 100-byte entry
    /// it costs less than zlib), made when the first entry needs it.
    explicit TZAEntryWorkspace(std::unique_ptr<TZAInflater> inflater = nullptr, TZADecodeSettings settings = {});
    uint8_t* In(int slot = 0);
    uint8_t* Out(int slot = 0);
    TZAInflater& Inflater();
    /// The decoder of a method other than stored and deflated data, made
    /// when the first entry of the method needs it; nullptr when this build
    /// has none.
    TZAMethodDecoder* MethodDecoder(uint16_t method);
    /// The key helper thread of AES entries when the settings ask for
    /// threads (made with the first such entry, joined when the workspace
    /// goes); nullptr otherwise, or when its thread could not be made.
    TKdfHelper* KdfHelper();
    /// AES keys derived with those of the entries ahead, kept until their
    /// entries come.
    TZAKeyBatch& Keys() { return FKeys; }
    const TZADecodeSettings& Settings() const { return FSettings; }
    /// Helper threads (threads in all, the caller's included) for entries
    /// from helperFrom bytes.
    void SetThreads(int32_t threads, int64_t helperFrom = 0) {
        FSettings.threads = threads;
        FSettings.helperFrom = helperFrom;
    }
    void SetThreadFactory(TZAThreadFactory factory) { FSettings.threadFactory = std::move(factory); }
    /// The block read, decoded and written at a time: kBlockSize, or less
    /// (a multiple of 16 bytes, at least 16) so that tests and fuzzing
    /// reach the helper threads' turns of many blocks with small inputs.
    int64_t BlockSize() const { return FBlockSize; }
    void SetBlockSize(int64_t size);

private:
    TZADecodeSettings FSettings;
    int64_t FBlockSize = kBlockSize;
    std::unique_ptr<uint8_t[]> FIn[kInSlots];
    std::unique_ptr<uint8_t[]> FOut[kOutSlots];
    std::unique_ptr<TZAInflater> FInflater;
    std::vector<std::pair<uint16_t, std::unique_ptr<TZAMethodDecoder>>> FDecoders;
    std::unique_ptr<TKdfHelper> FKdfHelper;
    TZAKeyBatch FKeys;
};

/// Where an entry's data comes from.
struct TZAEntrySource {
    TStream* stream = nullptr;   // positioned at the local header
    TZAVolumeNumberInfo volume;  // the volume it is on, with the last volume number
    bool multiVolume = false;    // a short read goes on in the next volume
    int64_t dataLimit = -1;      // single file: where the central directory starts (data never reaches it)
    uint16_t aesMethod = 0;      // method recorded by an AES transform (writing only)
};

class TZAEntryDecoder {
public:
    TZAEntryDecoder(TZAEntryHost& host, TZAEntryWorkspace& work);
    ~TZAEntryDecoder();
    TZAEntryDecoder(const TZAEntryDecoder&) = delete;
    TZAEntryDecoder& operator=(const TZAEntryDecoder&) = delete;

    /// Decodes the entry into out; true when it was decompressed and
    /// verified; false for a method this build does not decode
    /// (ZAMethodSupported tells which), a skipped entry, a short read or
    /// data the method's decoder refuses.
    bool Decode(const TZAEntrySource& source, TStream& out, const TDirItem& item);

    /// Pulling instead of pushing: Open() reads the local header and checks
    /// the password (with the host's password requests); false when the
    /// entry is skipped, has no local header where the directory points,
    /// or its method has no decoder in this build.
    /// Raises as Decode does for a broken entry. No progress is reported.
    bool Open(const TZAEntrySource& source, const TDirItem& item);
    /// Then up to count decoded bytes at a time, in pieces of the caller's
    /// choosing; 0 at the end. The read that reaches the end checks the
    /// size and the CRC-32 (or authentication code) and raises the data
    /// error through the host when they fail, as for data that cannot be
    /// decoded or ends early. The archive stream is positioned where the
    /// last read left it, so other reads of it may come in between.
    int64_t ReadSome(uint8_t* buffer, int64_t count);

    /// Uncompressed bytes produced, and the CRC-32 register over them.
    int64_t TotalOut() const { return FTotalOut; }
    uint32_t Crc() const { return FCrc; }

private:
    void SetUpDecryption();
    void ReadLocalHeader();
    bool CheckPassword();
    bool ZIPDecompress();
    bool StartData(bool helpers = false);
    bool DecodeBlocks();
    bool DecodeBlocksAhead();
    void HandOver(uint8_t* buf, int64_t count);
    bool ReadFromStream(uint8_t* buf, int64_t count);
    void Decrypt(uint8_t* buf, int64_t count);
    bool DecompressZLIBBuffer(uint8_t* in, int64_t readSize);
    bool CopyStoredBlock(uint8_t* in, int64_t readSize);
    bool InflateBlock(uint8_t* in, int64_t readSize);
    bool DecodeMethodBlock(uint8_t* in, int64_t readSize);
    bool Verify(bool result);
    uint8_t* OutSlot();
    bool EmitOutput(const uint8_t* out, int64_t count);
    bool WriteOut(const uint8_t* buffer, int64_t count);
    bool WaitForWrite(uint64_t ticket);
    uint8_t* InSlot(int slot);
    bool WriteToStreamWithOnDiskFull(const uint8_t* buffer, int64_t count);
    int64_t PullStored(uint8_t* out, int64_t room);
    int64_t PullInflated(uint8_t* out, int64_t room);
    int64_t PullMethod(uint8_t* out, int64_t room);
    bool NextPullBlock(uint8_t*& in, int64_t& size);
    void PullFailed();
    void PullFinish();

    TZAEntryHost& FHost;
    TZAEntryWorkspace& FWork;
    const TDirItem* FItem = nullptr;
    TStream* FIn = nullptr;
    TStream* FOut = nullptr;
    TZAEntrySource FSource;
    TZAInflater* FInflater = nullptr;
    TZAMethodDecoder* FMethodDecoder = nullptr;  // methods other than 0 and 8
    TZAZipFileHeader FLocal{};
    int64_t FCompressedSize = 0;
    int64_t FUncompressedSize = 0;
    int64_t FTotalRead = 0;
    int64_t FTotalOut = 0;
    uint32_t FCrc = 0xFFFFFFFFu;
    bool FEncrypted = false;
    bool FInflaterCrc = false;
    bool FCheckCrc = true;  // the CRC-32 of the output is compared (all but AE-2 entries)
    TZipKey FKey{};
    std::unique_ptr<TZACryptoTransform> FAes;
    // Helper threads of a large entry (none for a small one).
    TZAHelperThread* FAhead = nullptr;  // reads (where the stream allows) and decrypts the next block
    TZAHelperThread* FWriter = nullptr;
    bool FReadsAhead = false;
    bool FAheadRead = false;  // the helper's last block came whole
    // The writes handed to the writer, by number (ring of the last ones):
    // a buffer stays untouched until its write is done, and the writes
    // dropped after one that fell short are made again from here.
    struct TWrite {
        const uint8_t* data = nullptr;
        int64_t count = 0;
        int64_t start = 0;  // where a write that fell short started
    };
    static constexpr int kWriteRing = 8;
    TWrite FWrites[kWriteRing];
    uint64_t FLastWrite = 0;                                // number of the last write handed over
    uint64_t FOutWrite[TZAEntryWorkspace::kOutSlots] = {};  // the last write of each output buffer
    uint64_t FInWrite[TZAEntryWorkspace::kInSlots] = {};    // the last write of each read buffer
    int FOutSlot = 0;
    bool FWriteGivenUp = false;  // the user gave up after a write fell short
    // Pulling: the decoded block of stored data in hand, where the archive
    // stream stands for the next read, and whether the end was reached.
    int64_t FPullAt = 0;
    int64_t FPullHave = 0;
    int64_t FPullPosition = -1;
    bool FPullDone = false;
};

}  // namespace za
