// Entry decoding: local header, password check and decryption, stored copy
// or inflation block by block, progress, size and CRC-32 (or
// authentication) checks.
#include "archive/EntryDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

#include "archive/AesTransform.h"
#include "archive/Crc32.h"
#include "archive/HelperThread.h"
#include "archive/ZAExcept.h"
#include "crypto/ZAsha1Wide.h"
#include "platform/Streams.h"

namespace za {

namespace {
constexpr int64_t kStoredChunk = 65535;             // progress step of stored data
constexpr int64_t kStoredPiece = 4 * kStoredChunk;  // read, checked and written at once
constexpr int64_t kTraditionalHeader = 12;          // encryption header of traditional encryption
constexpr int64_t kMaxSpan = INT64_MAX / 4;         // sizes beyond any file are cut to this in span checks

// The AES block of an entry, when it has one the reader interprets.
const TZAExtraFieldDataBlock* AesBlock(const TDirItem& item) {
    if (item.CentralDir.extractVersion >= ZA_NON_ZIP_VERSION) return nullptr;
    for (const TZAExtraFieldDataBlock& b : item.ExtraFields)
        if (b.headerID == AesExtraFieldHeaderID && b.dataSize >= 7) return &b;
    return nullptr;
}

bool IsAesEntry(const TDirItem& item) {
    return item.CentralDir.extractVersion < ZA_NON_ZIP_VERSION && item.ZAEncryptionAlgorithm >= caAES_128 &&
           item.ZAEncryptionAlgorithm <= caAES_256;
}

// Plain stored data decoded on the caller's thread alone is read piece by
// piece as it is copied, not block by block.
bool ReadsStoredPieces(const TDirItem& item, bool encrypted, bool helpers) {
    return item.CompressionMethod == 0 && !encrypted && !helpers;
}

// Starts a helper thread; none when no thread can be made (a process or
// container limit), and the entry is then decoded on this thread alone.
void StartHelper(std::optional<TZAHelperThread>& helper, const TZAThreadFactory& factory) {
    try {
        helper.emplace(factory);
    } catch (const std::system_error&) {
        helper.reset();
    }
}
}  // namespace

TZAEntryWorkspace::TZAEntryWorkspace(std::unique_ptr<TZAInflater> inflater, TZADecodeSettings settings)
    : FSettings(std::move(settings)), FInflater(std::move(inflater)) {}

void TZAEntryWorkspace::SetBlockSize(int64_t size) { FBlockSize = std::clamp<int64_t>(size / 16 * 16, 16, kBlockSize); }

uint8_t* TZAEntryWorkspace::In(int slot) {
    // Two spare bytes: room for a stream header in front of the data.
    std::unique_ptr<uint8_t[]>& buf = FIn[slot];
    if (!buf) buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlockSize + 2));
    return buf.get();
}

uint8_t* TZAEntryWorkspace::Out(int slot) {
    std::unique_ptr<uint8_t[]>& buf = FOut[slot];
    if (!buf) buf = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlockSize));
    return buf.get();
}

TZAInflater& TZAEntryWorkspace::Inflater() {
    if (!FInflater) FInflater = FSettings.zlibOnly ? CreateZlibInflater() : CreateInflater();
    return *FInflater;
}

TKdfHelper* TZAEntryWorkspace::KdfHelper() {
    // A key's PBKDF2 chains are shared with a second thread only when the
    // caller asked for threads; the helper lives as long as the workspace.
    // Where wide vectors take a key's chains (and the next entries' keys
    // with them) at once, a second thread would gain little for all its
    // processor time.
    if (FSettings.threads < 2 || SHA1WideLanes() > 0) return nullptr;
    if (!FKdfHelper) FKdfHelper = std::make_unique<TKdfHelper>();
    return FKdfHelper->Running() ? FKdfHelper.get() : nullptr;
}

TZAMethodDecoder* TZAEntryWorkspace::MethodDecoder(uint16_t method) {
    for (auto& [m, decoder] : FDecoders)
        if (m == method) return decoder.get();
    std::unique_ptr<TZAMethodDecoder> decoder = CreateMethodDecoder(method);
    if (!decoder) return nullptr;
    return FDecoders.emplace_back(method, std::move(decoder)).second.get();
}

TZAEntryDecoder::TZAEntryDecoder(TZAEntryHost& host, TZAEntryWorkspace& work) : FHost(host), FWork(work) {}

TZAEntryDecoder::~TZAEntryDecoder() {
    // The salts ahead were this entry's caller's to give.
    if (FAes) FWork.Keys().SetAhead(nullptr);
    // Keys of traditional encryption are secret too.
    volatile int64_t* k = FKey.data();
    for (size_t i = 0; i < FKey.size(); ++i) k[i] = 0;
}

void TZAEntryDecoder::SetUpDecryption() {
    const TDirItem& item = *FItem;
    FEncrypted = item.IsEncrypted();
    FCheckCrc = true;
    if (!FEncrypted) return;
    const TZAExtraFieldDataBlock* block = AesBlock(item);
    if (!IsAesEntry(item)) {
        // An AES block whose strength names no AES key length would otherwise
        // be taken for traditional encryption and decrypted as garbage.
        if (block) FHost.RaiseDataError();
        return;
    }
    // The block: vendor version (1 or 2), vendor id "AE", strength, method.
    // Version 1 entries carry the data's CRC-32 as well as the
    // authentication code, and both are checked; version 2 entries store
    // no CRC-32 by design. A block of another vendor is not understood.
    if (!block || !block->pData || block->pData[2] != 'A' || block->pData[3] != 'E') FHost.RaiseDataError();
    const int vendorVersion = block->pData[0] | block->pData[1] << 8;
    FCheckCrc = vendorVersion != 2;
    auto aes = std::make_unique<TAESCryptoTransform>(128 + 64 * (item.ZAEncryptionAlgorithm - caAES_128), 2,
                                                     FSource.aesMethod);
    aes->SetKdfHelper(FWork.KdfHelper());
    aes->SetKeySource(&FWork.Keys());
    FWork.Keys().SetAhead([this, algorithm = item.ZAEncryptionAlgorithm](uint32_t saltLen, size_t max,
                                                                         std::vector<std::vector<uint8_t>>& salts) {
        FHost.SaltsAhead(algorithm, saltLen, max, salts);
    });
    FAes = std::move(aes);
    FAes->Initialize(Decryption, item);
    FAes->GenerateKey(FHost.Password());
}

void TZAEntryDecoder::ReadLocalHeader() {
    FIn->ReadBuffer(&FLocal, sizeof FLocal);
    FIn->Seek(static_cast<int64_t>(FLocal.nameLength) + FLocal.extraLength, soCurrent);
    FCompressedSize = std::max<int64_t>(FItem->CompressedSize(), 0);
    FUncompressedSize = std::max<int64_t>(FItem->UncompressedSize(), 0);
    // Entry data never reaches into the central directory of a single file.
    if (FSource.dataLimit >= 0) {
        const int64_t pos = FIn->Position();
        if (pos + FCompressedSize > FSource.dataLimit) FCompressedSize = std::max<int64_t>(FSource.dataLimit - pos, 0);
    }
}

bool TZAEntryDecoder::Decode(const TZAEntrySource& source, TStream& out, const TDirItem& item) {
    FSource = source;
    FIn = source.stream;
    FOut = &out;
    FItem = &item;
    FTotalRead = FTotalOut = 0;
    FCrc = 0xFFFFFFFFu;
    const int64_t start = FIn->Position();
    SetUpDecryption();
    ReadLocalHeader();
    // The directory points at the entry's local header; without its
    // signature there the data cannot be found, whatever the bytes would
    // decode to.
    if (FLocal.signature != ZIP_LOCAL_HEADER_SIG && FLocal.signature != ZA_LOCAL_HEADER_SIG) return false;
    // The span by the declared size: data that would run past the end of
    // the archive is the host's to judge, before it is cut to the data
    // limit.
    FHost.CheckSpan(start, FIn->Position() + std::clamp<int64_t>(FItem->CompressedSize(), 0, kMaxSpan));
    FHost.BeginEntry(FUncompressedSize == 0 ? 2 : FUncompressedSize);

    // Methods other than stored and deflated data go through their decoder,
    // fed and checked the same way.
    const uint16_t method = item.CompressionMethod;
    FMethodDecoder = method == 0 || method == 8 ? nullptr : FWork.MethodDecoder(method);
    if (method != 0 && method != 8 && !FMethodDecoder) return false;
    if (!FMethodDecoder) return Verify(ZIPDecompress());
    struct TRelease {
        TZAMethodDecoder& decoder;
        ~TRelease() { decoder.Release(); }
    } release{*FMethodDecoder};
    return Verify(ZIPDecompress());
}

bool TZAEntryDecoder::Verify(bool result) {
    const TDirItem& item = *FItem;
    if (FInflaterCrc) FCrc = FInflater->CrcRegister();
    if (!result || FTotalOut != item.UncompressedSize()) return false;
    // Every entry is checked, whatever version its writer claims.
    if (FAes) {
        FAes->LoadFileStorageEndBlock(*FIn, 0);
        if (FAes->IsDirItemCorrupted(item, FCrc ^ 0xFFFFFFFFu)) return false;
    }
    return !FCheckCrc || (FCrc ^ 0xFFFFFFFFu) == item.CentralDir.crc32;
}

// The password phase: the check is repeated with every password the
// handler gives until one passes or the entry is skipped. Afterwards the
// stream stands at the first byte of data and the keys are ready for it.
bool TZAEntryDecoder::CheckPassword() {
    const int64_t start = FIn->Position();
    for (;;) {
        FIn->SetPosition(start);
        bool passed;
        if (FAes) {
            FAes->LoadFileStorageStartBlock(*FIn, 0);
            passed = FAes->CheckPassword(FHost.Password(), *FItem);
        } else {
            passed = FHost.ZipInitPassword(*FIn, FKey, FLocal);
        }
        if (passed) return true;
        if (FHost.AskPassword(*FItem)) return false;
        if (FAes && FHost.Password() != FAes->GetPassword()) FAes->GenerateKey(FHost.Password());
    }
}

bool TZAEntryDecoder::ZIPDecompress() {
    const TZADecodeSettings& settings = FWork.Settings();
    const auto large = [&] {
        return settings.threads >= 2 && std::max(FCompressedSize, FUncompressedSize) >= settings.helperFrom;
    };
    if (!StartData(large())) return false;
    // A large entry is decoded by three hands: while this thread inflates,
    // one helper reads and decrypts the next block and another writes the
    // last output. Events, prompts and volume changes stay on this thread;
    // a helper reads or writes a stream only where the stream allows it
    // (and never across volumes), and touches the keys and buffers it was
    // handed only while this thread leaves them alone.
    // With two threads the one helper reads ahead where it can, and writes
    // otherwise. A method decoder's own helper (bzip2 decodes two blocks at
    // once) counts as one of them.
    std::optional<TZAHelperThread> ahead, writer;
    FReadsAhead = false;
    const int32_t spare = large() ? settings.threads - 1 - (FMethodDecoder && FMethodDecoder->HasHelper() ? 1 : 0) : 0;
    if (spare >= 1) {
        FReadsAhead = !FSource.multiVolume && FIn->UsableFromHelperThread();
        if (FCompressedSize > FWork.BlockSize() && (FReadsAhead || (FEncrypted && !FSource.multiVolume)))
            StartHelper(ahead, settings.threadFactory);
        if (FOut->UsableFromHelperThread() && (spare >= 2 || !ahead)) StartHelper(writer, settings.threadFactory);
    }
    FAhead = ahead ? &*ahead : nullptr;
    FWriter = writer ? &*writer : nullptr;
    FOutSlot = 0;
    FLastWrite = 0;
    FWriteGivenUp = false;
    std::fill(std::begin(FOutWrite), std::end(FOutWrite), 0);
    std::fill(std::begin(FInWrite), std::end(FInWrite), 0);
    bool result = false;
    try {
        result = FAhead ? DecodeBlocksAhead() : DecodeBlocks();
        // The last write is done (and a full disk dealt with) before the
        // entry is judged, and the archive is left to this thread. A write
        // the user gave up on fails the entry, however late it fell short.
        if (!WaitForWrite(FLastWrite)) result = false;
        if (FAhead) FAhead->WaitAll();
    } catch (...) {
        FAhead = FWriter = nullptr;
        throw;
    }
    FAhead = FWriter = nullptr;
    return result;
}

// The password check and the inflater's start; false when the entry is
// skipped or the inflater cannot start. helpers: the caller's threads may
// serve this entry (a method decoder may then use one of its own).
bool TZAEntryDecoder::StartData(bool helpers) {
    if (FEncrypted) {
        const int64_t overhead =
            FAes ? static_cast<int64_t>(FAes->GetFileStorageStartBlockSize()) + FAes->GetFileStorageEndBlockSize()
                 : kTraditionalHeader;
        // A size that cannot even hold the encryption overhead is a broken
        // entry: nothing is read, and no size goes negative.
        if (FCompressedSize < overhead) FHost.RaiseDataError();
        FCompressedSize -= overhead;
        if (!CheckPassword()) return false;
    }
    FInflaterCrc = false;
    if (FItem->CompressionMethod == 8) {
        // One inflater for the whole batch, started afresh for each entry.
        // Entries checked by their authentication code alone do not ask
        // for the CRC-32.
        FInflater = &FWork.Inflater();
        if (!FInflater->Start(FCheckCrc)) return false;
        FInflaterCrc = FCheckCrc && FInflater->KeepsCrc();
    }
    if (FMethodDecoder) {
        TZAMethodParams params;
        params.method = FItem->CompressionMethod;
        params.flags = FItem->CentralDir.genPurposeFlag;
        params.compressedSize = FCompressedSize;
        params.uncompressedSize = FUncompressedSize;
        if (helpers) params.threads = &FWork.Settings().threadFactory;
        return FMethodDecoder->Start(params);
    }
    return true;
}

// A read buffer for the next block, once the write of stored data from it
// is done.
uint8_t* TZAEntryDecoder::InSlot(int slot) {
    if (!WaitForWrite(FInWrite[slot])) return nullptr;
    FInWrite[slot] = 0;
    return FWork.In(slot);
}

// Block by block: read, decrypt, decode. With a writer, stored blocks take
// turns in the read buffers, as the writer may still be writing them.
bool TZAEntryDecoder::DecodeBlocks() {
    for (int64_t block = 0; FTotalRead < FCompressedSize; ++block) {
        const int64_t readSize = std::min(FWork.BlockSize(), FCompressedSize - FTotalRead);
        const int slot = FWriter ? static_cast<int>(block % TZAEntryWorkspace::kInSlots) : 0;
        uint8_t* in = InSlot(slot);
        if (!in) return false;
        // Plain stored data is read piece by piece as it is copied
        // (CopyStoredBlock); everything else block by block.
        if (!ReadsStoredPieces(*FItem, FEncrypted, FWriter || FAhead)) {
            if (!ReadFromStream(in, readSize)) return false;
            Decrypt(in, readSize);
        }
        if (!DecompressZLIBBuffer(in, readSize)) return false;
        if (FItem->CompressionMethod == 0) FInWrite[slot] = FLastWrite;
        FTotalRead += readSize;
    }
    return true;
}

// Block by block with the helper one block ahead: block k is in read
// buffer k mod 3 (the one before may still be being written, the one after
// is being read and decrypted). A short read fails the entry after the
// blocks before it, as reading block by block would.
bool TZAEntryDecoder::DecodeBlocksAhead() {
    int64_t nextSize = std::min(FWork.BlockSize(), FCompressedSize);
    int nextSlot = 0;
    uint8_t* next = InSlot(nextSlot);
    HandOver(next, nextSize);
    for (int64_t block = 0; FTotalRead < FCompressedSize; ++block) {
        uint8_t* in = next;
        const int slot = nextSlot;
        const int64_t readSize = nextSize;
        FAhead->WaitAll();
        if (!FAheadRead) return false;
        const int64_t nextStart = FTotalRead + readSize;
        if (nextStart < FCompressedSize) {
            nextSize = std::min(FWork.BlockSize(), FCompressedSize - nextStart);
            nextSlot = static_cast<int>((block + 1) % TZAEntryWorkspace::kInSlots);
            next = InSlot(nextSlot);
            if (!next) return false;
            HandOver(next, nextSize);
        }
        if (!DecompressZLIBBuffer(in, readSize)) return false;
        if (FItem->CompressionMethod == 0) FInWrite[slot] = FLastWrite;
        FTotalRead += readSize;
    }
    return true;
}

// The next block to the helper: read by it where the stream allows,
// otherwise read here first; FAheadRead tells whether the whole block came.
void TZAEntryDecoder::HandOver(uint8_t* buf, int64_t count) {
    if (FReadsAhead) {
        FAhead->Run([this, buf, count] {
            FAheadRead = ReadFromStream(buf, count);
            if (FAheadRead) Decrypt(buf, count);
            return true;
        });
        return;
    }
    FAheadRead = ReadFromStream(buf, count);
    if (FAheadRead)
        FAhead->Run([this, buf, count] {
            Decrypt(buf, count);
            return true;
        });
}

bool TZAEntryDecoder::ReadFromStream(uint8_t* buf, int64_t count) {
    int64_t n = FIn->Read(buf, count);
    while (n < count && FSource.multiVolume) {
        // Entry data never runs on past the archive's last volume: a short
        // (foreign) volume ends the read there instead of asking for
        // volumes that do not belong to the set.
        const int32_t last = FSource.volume.LastVolumeNumber();
        if (FSource.volume.VolumeNumber() >= (last >= 0 ? last : INT32_MAX)) break;
        FSource.volume.SetVolumeNumber(FSource.volume.VolumeNumber() + 1);
        FIn = &FHost.OpenVolume(FSource.volume);
        FIn->SetPosition(0);
        const int64_t more = FIn->Read(buf + n, count - n);
        if (more > 0) n += more;
        if (FIn->Position() == 0) break;  // an empty volume
    }
    return n == count;
}

void TZAEntryDecoder::Decrypt(uint8_t* buf, int64_t count) {
    if (!FEncrypted || count <= 0) return;
    if (FAes) FAes->DecryptBuffer(buf, 0, static_cast<int32_t>(count), buf, 0);
    else ZipDecryptBuffer(buf, static_cast<uint32_t>(count), FKey);
}

bool TZAEntryDecoder::DecompressZLIBBuffer(uint8_t* in, int64_t readSize) {
    if (readSize <= 0) return false;
    if (FItem->CompressionMethod == 0) return CopyStoredBlock(in, readSize);
    return FMethodDecoder ? DecodeMethodBlock(in, readSize) : InflateBlock(in, readSize);
}

// Stored data: a progress report for every 65535-byte chunk, each made
// after the chunk is counted. Plain stored data on this thread is read,
// added to the CRC-32 and written in pieces of four chunks, each while it
// is still in the processor's cache (a whole block would have left it
// before the write); with a writer thread the block goes out in one write.
// A cancel ends the entry after the chunks before it, as does giving up
// after a write fell short: false then, nothing more is read, and what was
// not written is not counted.
bool TZAEntryDecoder::CopyStoredBlock(uint8_t* in, int64_t readSize) {
    // Nothing beyond the size the directory declares reaches the output.
    if (readSize > FUncompressedSize - FTotalOut) return false;
    const bool reads = ReadsStoredPieces(*FItem, FEncrypted, FWriter || FAhead);
    const int64_t piece = reads ? kStoredPiece : readSize;
    for (int64_t start = 0; start < readSize;) {
        const int64_t end = std::min(readSize, start + piece);
        if (reads && !ReadFromStream(in + start, end - start)) return false;
        int64_t counted = start;
        bool cancelled = false;
        while (counted < end && !cancelled) {
            const int64_t next = counted + std::min(kStoredChunk, end - counted);
            cancelled = FHost.Progress(*FItem, FTotalRead + next);
            if (!cancelled) counted = next;
        }
        if (FCheckCrc) UpdateCRC32(in + start, counted - start, FCrc);
        if (counted > start && !WriteOut(in + start, counted - start)) return false;
        FTotalOut += counted - start;
        if (cancelled) return false;
        start = end;
    }
    return true;
}

// Deflated data: a progress report before each inflate call; each call
// fills at most the whole output buffer, which is written out before the
// next. While a call fills the whole buffer more output may be pending,
// so the loop goes on even with no input left. Each call may give one byte
// more than the declared size still allows: when it does, the entry fails
// there, and nothing beyond the declared size is written (a small entry
// that inflates to gigabytes costs no more than its declared size). A
// cancel, or giving up after a write fell short, ends the entry: false.
bool TZAEntryDecoder::InflateBlock(uint8_t* in, int64_t readSize) {
    TZAInflater& inflater = *FInflater;
    inflater.SetInput(in, static_cast<uint32_t>(readSize));
    for (;;) {
        if (FHost.Progress(*FItem, FTotalOut)) return false;
        uint8_t* out = OutSlot();
        if (!out) return false;
        const int64_t allowed = std::max<int64_t>(FUncompressedSize - FTotalOut, 0);
        const auto room = static_cast<uint32_t>(std::min(FWork.BlockSize(), allowed + 1));
        uint32_t n = 0;
        const TZAInflateResult r = inflater.Inflate(out, room, n);
        if (r == TZAInflateResult::irDataError) return false;
        if (n > allowed) {
            // What fits the declared size is still written: a caller that
            // keeps broken entries gets that much.
            if (allowed > 0) WriteOut(out, allowed);
            FTotalOut += allowed;
            return false;
        }
        FTotalOut += n;
        if (n > 0 && !EmitOutput(out, n)) return false;
        if (r == TZAInflateResult::irStreamEnd || (inflater.AvailIn() == 0 && n < room)) break;
    }
    return true;
}

// Other methods: as deflated data, one decoder call per progress report,
// each asked for at most one byte more than the declared size allows; a
// cancel, or giving up after a write fell short, ends the entry: false.
bool TZAEntryDecoder::DecodeMethodBlock(uint8_t* in, int64_t readSize) {
    TZAMethodDecoder& decoder = *FMethodDecoder;
    decoder.SetInput(in, static_cast<uint32_t>(readSize));
    for (;;) {
        if (FHost.Progress(*FItem, FTotalOut)) return false;
        uint8_t* out = OutSlot();
        if (!out) return false;
        const int64_t allowed = std::max<int64_t>(FUncompressedSize - FTotalOut, 0);
        const auto room = static_cast<uint32_t>(std::min(FWork.BlockSize(), allowed + 1));
        uint32_t n = 0;
        const uint32_t availBefore = decoder.AvailIn();
        const TZADecodeResult r = decoder.Decode(out, room, n);
        if (r == TZADecodeResult::drDataError || r == TZADecodeResult::drMemoryLimit) return false;
        if (n > allowed) {
            if (allowed > 0) WriteOut(out, allowed);
            FTotalOut += allowed;
            return false;
        }
        FTotalOut += n;
        if (n > 0 && !EmitOutput(out, n)) return false;
        if (r == TZADecodeResult::drStreamEnd || (decoder.AvailIn() == 0 && n < room)) break;
        // A decoder that neither takes input nor gives output would be
        // called for ever.
        if (n == 0 && decoder.AvailIn() == availBefore) break;
    }
    return true;
}

// The output buffer to fill next. With a writer the buffers take turns (one
// is filled while the others wait to be written): a buffer is handed out
// once its last write is done. nullptr when the user gave up after a write
// fell short.
uint8_t* TZAEntryDecoder::OutSlot() {
    if (!WaitForWrite(FOutWrite[FOutSlot])) return nullptr;
    return FWork.Out(FOutSlot);
}

// The output buffer just filled: written, and counted in the CRC-32 where
// the inflater does not count it. False when the user gave up after a write
// fell short.
bool TZAEntryDecoder::EmitOutput(const uint8_t* out, int64_t count) {
    if (!WriteOut(out, count)) return false;
    if (FWriter) {
        FOutWrite[FOutSlot] = FLastWrite;
        FOutSlot = (FOutSlot + 1) % TZAEntryWorkspace::kOutSlots;
    }
    if (FCheckCrc && !FInflaterCrc) UpdateCRC32(out, count, FCrc);
    return true;
}

// Writes a buffer: at once, or hands it to the writer. False when a write
// fell short and the user gave up.
bool TZAEntryDecoder::WriteOut(const uint8_t* buffer, int64_t count) {
    if (!FWriter) return WriteToStreamWithOnDiskFull(buffer, count);
    // A write that fell short is dealt with before the next is handed over,
    // not only when its buffer comes round again.
    if (FWriter->HasFailed() && !WaitForWrite(FLastWrite)) return false;
    if (FWriteGivenUp) return false;
    TWrite& w = FWrites[(FLastWrite + 1) % kWriteRing];
    w = {buffer, count, 0};
    FLastWrite = FWriter->Run([this, &w] {
        const int64_t written = FOut->Write(w.data, w.count);
        if (written == w.count) return true;
        w.start = FOut->Position() - std::max<int64_t>(written, 0);
        return false;
    });
    return true;
}

// Waits for the writer's write number `ticket` (and those before it). One
// that fell short is dealt with here, on this thread, as a write of this
// thread's own would be: the user is asked, and that write and the ones
// dropped after it are made again. False when the user gave up.
bool TZAEntryDecoder::WaitForWrite(uint64_t ticket) {
    if (FWriteGivenUp) return false;
    if (!FWriter || ticket == 0) return true;
    const uint64_t failed = FWriter->WaitFor(ticket);
    if (failed == 0) return true;
    FWriter->WaitAll();
    if (FHost.GiveUpAfterDiskFull()) {
        FWriteGivenUp = true;
        return false;
    }
    FOut->SetPosition(FWrites[failed % kWriteRing].start);
    for (uint64_t n = failed; n <= FLastWrite; ++n) {
        const TWrite& w = FWrites[n % kWriteRing];
        if (!WriteToStreamWithOnDiskFull(w.data, w.count)) {
            FWriteGivenUp = true;
            return false;
        }
    }
    FWriter->ClearFailure();
    return true;
}

bool TZAEntryDecoder::WriteToStreamWithOnDiskFull(const uint8_t* buffer, int64_t count) {
    for (;;) {
        const int64_t written = FOut->Write(buffer, count);
        if (written == count) return true;
        // The position before the write, found only when a write falls short
        // (asking for it before every write would cost a system call each).
        const int64_t pos = FOut->Position() - std::max<int64_t>(written, 0);
        if (FHost.GiveUpAfterDiskFull()) return false;
        FOut->SetPosition(pos);
    }
}

}  // namespace za
