// Entry decoding: local header, password check and decryption, stored copy
// or inflation block by block, progress, size and CRC-32 (or
// authentication) checks.
#include "archive/EntryDecoder.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "archive/AesTransform.h"
#include "archive/Crc32.h"
#include "archive/ZAExcept.h"
#include "platform/Streams.h"

namespace za {

namespace {
constexpr int64_t kBlockSize = TZAEntryWorkspace::kBlockSize;
constexpr int64_t kStoredChunk = 65535;      // progress step of stored data
constexpr int64_t kTraditionalHeader = 12;   // encryption header of traditional encryption
constexpr int64_t kMaxSpan = INT64_MAX / 4;  // sizes beyond any file are cut to this in span checks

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
}  // namespace

uint8_t* TZAEntryWorkspace::In() {
    // Two spare bytes: room for a stream header in front of the data.
    if (!FIn) FIn = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlockSize + 2));
    return FIn.get();
}

uint8_t* TZAEntryWorkspace::Out() {
    if (!FOut) FOut = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlockSize));
    return FOut.get();
}

TZAInflater& TZAEntryWorkspace::Inflater(int64_t compressedSize) {
    if (!FInflater) {
        FInflater = CreateInflater();
        FDefaultIsZlib = std::strcmp(FInflater->Name(), "zlib") == 0;
    }
    if (FFixed || FDefaultIsZlib || compressedSize >= kSmallEntry) return *FInflater;
    if (!FSmall) FSmall = CreateZlibInflater();
    return *FSmall;
}

TZAEntryDecoder::TZAEntryDecoder(TZAEntryHost& host, TZAEntryWorkspace& work) : FHost(host), FWork(work) {}

TZAEntryDecoder::~TZAEntryDecoder() {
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
    FAes = CreateAESCryptoTransform(128 + 64 * (item.ZAEncryptionAlgorithm - caAES_128), 2, FSource.aesMethod);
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
    FHost.CheckSpan(start, FIn->Position() + std::min(FCompressedSize, kMaxSpan));
    FHost.BeginEntry(FUncompressedSize == 0 ? 2 : FUncompressedSize);

    bool result;
    switch (item.CompressionMethod) {
        case 0:
        case 8: result = ZIPDecompress(); break;
        case 9: throw EZAException(neDeflate64, nullptr);
        default: return false;
    }
    return Verify(result);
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
        FInflater = &FWork.Inflater(FCompressedSize);
        if (!FInflater->Start(FCheckCrc)) return false;
        FInflaterCrc = FCheckCrc && FInflater->KeepsCrc();
    }
    while (FTotalRead < FCompressedSize) {
        const int64_t readSize = std::min(kBlockSize, FCompressedSize - FTotalRead);
        if (!ReadFromStream(readSize)) return false;
        if (!DecompressZLIBBuffer(readSize)) return false;
        FTotalRead += readSize;
    }
    return true;
}

bool TZAEntryDecoder::ReadFromStream(int64_t count) {
    uint8_t* buf = FWork.In();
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

bool TZAEntryDecoder::DecompressZLIBBuffer(int64_t readSize) {
    if (readSize <= 0) return false;
    uint8_t* in = FWork.In();
    if (FEncrypted) {
        if (FAes) FAes->DecryptBuffer(in, 0, static_cast<int32_t>(readSize), in, 0);
        else ZipDecryptBuffer(in, static_cast<uint32_t>(readSize), FKey);
    }
    return FItem->CompressionMethod == 0 ? CopyStoredBlock(in, readSize) : InflateBlock(in, readSize);
}

// Stored data: a progress report for every 65535-byte chunk, each made
// after the chunk is counted, and the chunks of the block written together
// (one large write at a block-aligned offset instead of sixteen small ones).
// A cancel ends the block after the chunks before it.
bool TZAEntryDecoder::CopyStoredBlock(uint8_t* in, int64_t readSize) {
    // Nothing beyond the size the directory declares reaches the output.
    if (readSize > FUncompressedSize - FTotalOut) return false;
    int64_t counted = 0;
    int64_t toWrite = 0;
    while (counted < readSize) {
        counted += std::min(kStoredChunk, readSize - counted);
        const int64_t done = FTotalRead + counted;
        if (FHost.Progress(*FItem, done)) break;
        toWrite = counted;
    }
    FTotalOut += counted;
    if (FCheckCrc) UpdateCRC32(in, counted, FCrc);
    if (toWrite > 0) WriteToStreamWithOnDiskFull(in, toWrite);
    return true;
}

// Deflated data: a progress report before each inflate call; each call
// fills at most the whole output buffer, which is written out before the
// next. While a call fills the whole buffer more output may be pending,
// so the loop goes on even with no input left. Each call may give one byte
// more than the declared size still allows: when it does, the entry fails
// there, and nothing beyond the declared size is written (a small entry
// that inflates to gigabytes costs no more than its declared size).
bool TZAEntryDecoder::InflateBlock(uint8_t* in, int64_t readSize) {
    TZAInflater& inflater = *FInflater;
    inflater.SetInput(in, static_cast<uint32_t>(readSize));
    uint8_t* out = FWork.Out();
    for (;;) {
        if (FHost.Progress(*FItem, FTotalOut)) break;
        const int64_t allowed = std::max<int64_t>(FUncompressedSize - FTotalOut, 0);
        const auto room = static_cast<uint32_t>(std::min(kBlockSize, allowed + 1));
        uint32_t n = 0;
        const TZAInflateResult r = inflater.Inflate(out, room, n);
        if (r == TZAInflateResult::irDataError) return false;
        if (n > allowed) {
            // What fits the declared size is still written: a caller that
            // keeps broken entries gets that much.
            if (allowed > 0) WriteToStreamWithOnDiskFull(out, allowed);
            FTotalOut += allowed;
            return false;
        }
        FTotalOut += n;
        if (n > 0) {
            if (!WriteToStreamWithOnDiskFull(out, n)) break;
            if (FCheckCrc && !FInflaterCrc) UpdateCRC32(out, n, FCrc);
        }
        if (r == TZAInflateResult::irStreamEnd || (inflater.AvailIn() == 0 && n < room)) break;
    }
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
