// Turning one entry into its bytes: local header, decryption, stored copy or
// zlib inflation block by block, progress, size and CRC-32 (or
// authentication) checks.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/AesTransform.h"
#include "archive/Archiver.h"
#include "archive/Crc32.h"
#include "archive/NullStream.h"
#include "archive/ZAExcept.h"
#include "archive/ZipCrypto.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace za {

namespace {
constexpr int64_t kBlockSize = 1048576;     // read block and inflate output buffer
constexpr int64_t kStoredChunk = 65535;     // progress step of stored data
constexpr int64_t kTraditionalHeader = 12;  // encryption header of traditional encryption

struct InflateGuard {
    z_stream* z;
    bool active = false;
    ~InflateGuard() {
        if (active) inflateEnd(z);
    }
};

// The volume an entry's local header is on, with the archive's last volume
// number: the ZIP64 values stand in for the 16-bit markers.
TZAVolumeNumberInfo EntryVolume(const TZADirManager& dm, const TDirItem& item) {
    TZAVolumeNumberInfo volume;
    volume.SetVolumeNumber(item.CentralDir.diskNumberStart == 0xFFFF
                               ? (dm.FZip64 ? static_cast<int32_t>(item.Zip64ExtInfo.diskNumberStart) : 0)
                               : item.CentralDir.diskNumberStart);
    volume.SetLastVolumeNumber(dm.LastVolumeNumber());
    return volume;
}

// The AES block of an entry, when it has one the reader interprets.
const TZAExtraFieldDataBlock* AesBlock(const TDirItem& item) {
    if (item.CentralDir.extractVersion >= ZA_NON_ZIP_VERSION) return nullptr;
    for (const TZAExtraFieldDataBlock& b : item.ExtraFields)
        if (b.headerID == AesExtraFieldHeaderID && b.dataSize >= 7) return &b;
    return nullptr;
}
}  // namespace

/// State of one decompression; lives for one InternalDecompressFile call.
struct TZABaseArchiver::TDecompressState {
    TDirItem* item = nullptr;
    TZAZipCentralDir dir{};
    TZAZipFileHeader local{};
    TStream* out = nullptr;
    int64_t compressedSize = 0;
    int64_t uncompressedSize = 0;
    int64_t totalRead = 0;
    int64_t totalOut = 0;
    int64_t blockOut = 0;
    uint32_t crc = 0xFFFFFFFFu;
    bool encrypted = false;
    TZipKey key{};
    std::unique_ptr<TZACryptoTransform> aes;
    z_stream z{};
    int64_t zTotalOut = 0;  // 64-bit output count: zlib's own is 32-bit on Windows
    TZAVolumeNumberInfo volume;

    ~TDecompressState() {
        // Keys of traditional encryption are secret too.
        volatile int64_t* k = key.data();
        for (size_t i = 0; i < key.size(); ++i) k[i] = 0;
    }
};

void TZABaseArchiver::ExtractItem(int32_t itemNo, TStream& stream) {
    if (!FDMHandle || itemNo < 0 || itemNo >= FDMHandle->CDir->Count()) throw EZAException(16, this);
    TDirItem& item = FDMHandle->CDir->GetItemPtr(itemNo);
    TZADirManager& dm = *FDMHandle;
    TZAVolumeNumberInfo volume = EntryVolume(dm, item);
    dm.OpenVolume(volume);
    // A volume file that belongs to another archive may be shorter than the
    // offset says: the entry's data is not there (error 8), rather than a
    // read error that would end the whole batch.
    if (FSpanningMode != smNone &&
        (item.LocalHeaderOffset() < 0 || item.LocalHeaderOffset() > FCompressedStream->Size() - 30))
        throw EZAException(8, this);
    // A ZIP64 offset beyond 2^63 reads as negative: like any offset past the
    // end, its local header cannot be read.
    if (item.LocalHeaderOffset() < 0) throw EReadError();
    FCompressedStream->SetPosition(item.LocalHeaderOffset());
    const bool ok = InternalDecompressFile(*FCompressedStream, stream, item);
    if (!ok && !FProgressCancel && !FExtractCorruptedFiles && !FSkipFile) throw EZAException(8, this);
}

bool TZABaseArchiver::InternalDecompressFile(TStream& inStream, TStream& outStream, TDirItem& item) {
    TDecompressState st;
    st.item = &item;
    st.dir = item.CentralDir;
    st.out = &outStream;
    st.volume.SetVolumeNumber(FVolumeNumberInfo.VolumeNumber() < 0 ? 0 : FVolumeNumberInfo.VolumeNumber());
    if (FDMHandle) st.volume = EntryVolume(*FDMHandle, item);
    st.encrypted = (st.dir.genPurposeFlag & 1) != 0;

    const bool aesEntry = st.dir.extractVersion < ZA_NON_ZIP_VERSION && item.ZAEncryptionAlgorithm >= caAES_128 &&
                          item.ZAEncryptionAlgorithm <= caAES_256;
    if (st.encrypted && !aesEntry) {
        // An AES block whose strength names no AES key length would otherwise
        // be taken for traditional encryption and decrypted as garbage.
        if (AesBlock(item)) throw EZAException(8, this);
    }
    if (aesEntry && st.encrypted) {
        st.aes = CreateAESCryptoTransform(128 + 64 * (item.ZAEncryptionAlgorithm - caAES_128), 2, FCompressionMethod);
        st.aes->Initialize(Decryption, item);
        st.aes->GenerateKey(FPassword);
    }

    inStream.ReadBuffer(&st.local, sizeof st.local);
    inStream.Seek(static_cast<int64_t>(st.local.nameLength) + st.local.extraLength, soCurrent);

    if (st.dir.compSize == 0xFFFFFFFFu) {
        st.compressedSize = item.Zip64ExtInfo.compSize;
        st.uncompressedSize = item.Zip64ExtInfo.uncompSize;
    } else {
        st.compressedSize = st.dir.compSize;
        st.uncompressedSize = st.dir.unCompSize;
    }
    if (st.compressedSize < 0) st.compressedSize = 0;
    // Entry data never reaches into the central directory of a single file.
    if (FSpanningMode == smNone && FDMHandle) {
        const int64_t pos = FCompressedStream->Position();
        const int64_t limit = FDMHandle->CentralDirOffset;
        if (pos + st.compressedSize > limit) st.compressedSize = std::max<int64_t>(limit - pos, 0);
    }
    FProgressMax = st.uncompressedSize == 0 ? 2 : st.uncompressedSize;
    FSkipFile = false;

    bool result;
    switch (item.CompressionMethod) {
        case 0:
        case 8:
            result = ZIPDecompress(st);
            break;
        case 9:
            throw EZAException(55, nullptr);
        default:
            return false;
    }

    const int64_t expected = st.dir.unCompSize == 0xFFFFFFFFu ? item.Zip64ExtInfo.uncompSize : st.dir.unCompSize;
    if (st.totalOut != expected) result = false;
    if (result) {
        if (st.dir.extractVersion >= ZA_NON_ZIP_VERSION) {
            // entries of the engine's own layout carry no check here
        } else if (st.aes) {
            st.aes->LoadFileStorageEndBlock(*FCompressedStream, 0);
            result = !st.aes->IsDirItemCorrupted(item, st.crc ^ 0xFFFFFFFFu);
        } else {
            result = (st.crc ^ 0xFFFFFFFFu) == st.dir.crc32;
        }
    }
    return result;
}

bool TZABaseArchiver::ZIPDecompress(TDecompressState& st) {
    FSkipFile = false;
    TDirItem& item = *st.item;
    if (st.encrypted) {
        const int64_t overhead = st.aes ? static_cast<int64_t>(st.aes->GetFileStorageStartBlockSize()) +
                                              st.aes->GetFileStorageEndBlockSize()
                                        : kTraditionalHeader;
        // A size that cannot even hold the encryption overhead is a broken
        // entry: nothing is read, and no size goes negative.
        if (st.compressedSize < overhead) throw EZAException(8, this);
        st.compressedSize -= overhead;
        const int64_t p = FCompressedStream->Position();
        for (;;) {
            FCompressedStream->SetPosition(p);
            bool passed;
            if (st.aes) {
                st.aes->LoadFileStorageStartBlock(*FCompressedStream, 0);
                passed = st.aes->CheckPassword(FPassword, item);
            } else {
                passed = ZipInitPassword(*FCompressedStream, FPassword, st.key, st.local.crc32, st.local.lastModTime,
                                         st.local.genPurposeFlag);
            }
            if (passed) break;
            DoOnPassword(item.Name, FPassword, FSkipFile);
            if (FSkipFile) break;
            if (st.aes && FPassword != st.aes->GetPassword()) st.aes->GenerateKey(FPassword);
        }
        if (FSkipFile) return false;
    }

    if (!FInBuffer) FInBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlockSize + 2));
    st.z = z_stream{};
    st.z.next_in = FInBuffer.get();
    st.z.avail_in = static_cast<uInt>(kBlockSize);
    InflateGuard guard{&st.z};
    if (inflateInit_(&st.z, "1.2.3", static_cast<int>(sizeof(z_stream))) != Z_OK) return false;
    guard.active = true;
    // The stream carries no Adler-32 trailer (the data is checked by its
    // CRC-32 or authentication code), so the inflater need not compute one:
    // that running sum alone costs a fifth of the time of inflating mixed
    // data. Bytes after the end of the deflate data are then not taken for
    // a wrong trailer.
    inflateValidate(&st.z, 0);

    while (st.totalRead < st.compressedSize) {
        const int64_t readSize = std::min(kBlockSize, st.compressedSize - st.totalRead);
        if (!ReadFromStream(st, readSize)) return false;
        if (!DecompressZLIBBuffer(st, readSize)) return false;
        st.totalOut += st.blockOut;
        st.totalRead += readSize;
    }
    return true;
}

bool TZABaseArchiver::ReadFromStream(TDecompressState& st, int64_t count) {
    uint8_t* buf = FInBuffer.get();
    int64_t n = FCompressedStream->Read(buf, count);
    while (n < count && FSpanningMode != smNone) {
        // Entry data never runs on past the archive's last volume: a short
        // (foreign) volume ends the read there instead of asking for
        // volumes that do not belong to the set.
        const int32_t last = st.volume.LastVolumeNumber();
        if (st.volume.VolumeNumber() >= (last >= 0 ? last : INT32_MAX)) break;
        st.volume.SetVolumeNumber(st.volume.VolumeNumber() + 1);
        if (FDMHandle) FDMHandle->OpenVolume(st.volume);
        else OpenVolume(st.volume);
        FCompressedStream->SetPosition(0);
        const int64_t more = FCompressedStream->Read(buf + n, count - n);
        if (more > 0) n += more;
        if (FCompressedStream->Position() == 0) break;  // an empty volume
    }
    return n == count;
}

void TZABaseArchiver::RaiseProgress(const TDirItem& item) {
    if (!FProgressEnabled) return;
    const double fileProgress = static_cast<double>(FProgress) / static_cast<double>(FProgressMax) * 100.0;
    DoOnFileProgress(item.Name, fileProgress, item.Operation, ppProcess, FProgressCancel);
    if (FProgressCancel) return;
    const double overall = (static_cast<double>(FProgress) / static_cast<double>(FProgressMax) + FProcessedFileNo) /
                           (FProcessedFileCount > 0 ? FProcessedFileCount : 1) * 100.0;
    DoOnOverallProgress(overall, item.Operation, ppProcess, FProgressCancel);
}

bool TZABaseArchiver::DecompressZLIBBuffer(TDecompressState& st, int64_t readSize) {
    st.blockOut = 0;
    if (readSize <= 0) return false;
    uint8_t* in = FInBuffer.get();
    if (st.encrypted) {
        if (st.aes) st.aes->DecryptBuffer(in, 0, static_cast<int32_t>(readSize), in, 0);
        else ZipDecryptBuffer(in, static_cast<uint32_t>(readSize), st.key);
    }
    const TDirItem& item = *st.item;

    if (item.CompressionMethod == 0) {
        // Stored data goes to the output straight from the read block, in
        // chunks of 65535 bytes with a progress report before each.
        for (int64_t pos = 0; pos < readSize;) {
            const int64_t n = std::min(kStoredChunk, readSize - pos);
            st.blockOut += n;
            if (!st.aes) UpdateCRC32(in + pos, n, st.crc);
            pos += n;
            FProgress = st.totalRead + pos;
            RaiseProgress(item);
            if (FProgressCancel) break;
            if (!WriteToStreamWithOnDiskFull(*st.out, in + pos - n, n)) break;
        }
        return true;
    }

    // Deflated data: the first block gets the zlib header 78 01 in front, so
    // the raw deflate data inflates as a zlib stream whose Adler-32 trailer
    // is never waited for.
    uInt avail = static_cast<uInt>(readSize);
    if (st.totalRead == 0) {
        std::memmove(in + 2, in, static_cast<size_t>(readSize));
        const uint16_t header = GetZlibStreamHeader(1);
        std::memcpy(in, &header, 2);
        avail += 2;
    }
    st.z.next_in = in;
    st.z.avail_in = avail;
    if (!FOutBuffer) FOutBuffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(kBlockSize));
    uint8_t* out = FOutBuffer.get();
    st.z.next_out = out;
    st.z.avail_out = static_cast<uInt>(kBlockSize);
    const int64_t start = st.zTotalOut;
    for (;;) {
        FProgress = st.zTotalOut;
        RaiseProgress(item);
        if (FProgressCancel) break;
        const uInt before = st.z.avail_out;
        const int r = inflate(&st.z, Z_NO_FLUSH);
        if (r < 0 && !(r == Z_BUF_ERROR && st.z.avail_in == 0)) return false;
        const int64_t n = static_cast<int64_t>(before - st.z.avail_out);
        st.zTotalOut += n;
        if (r == Z_BUF_ERROR) break;
        if (n > 0) {
            if (!WriteToStreamWithOnDiskFull(*st.out, out, n)) break;
            // AES entries are checked by their authentication code alone.
            if (!st.aes) UpdateCRC32(out, n, st.crc);
        }
        const bool filled = st.z.avail_out == 0;
        if (r == Z_STREAM_END || (st.z.avail_in == 0 && !filled)) break;
        st.z.next_out = out;
        st.z.avail_out = static_cast<uInt>(kBlockSize);
    }
    st.blockOut = st.zTotalOut - start;
    return true;
}

bool TZABaseArchiver::WriteToStreamWithOnDiskFull(TStream& stream, const uint8_t* buffer, int64_t count) {
    for (;;) {
        const int64_t written = stream.Write(buffer, count);
        if (written == count) return true;
        // The position before the write, found only when a write falls short
        // (asking for it before every write would cost a system call each).
        const int64_t pos = stream.Position() - std::max<int64_t>(written, 0);
        bool cancel = true;
        try {
            DoOnDiskFull(-1, FFileName, cancel);
        } catch (...) {
            // The flag keeps the value it had when the handler failed.
        }
        if (cancel) {
            FProgressCancel = true;
            return false;
        }
        stream.SetPosition(pos);
    }
}

void TZABaseArchiver::TestTaggedFile(int32_t itemNo, const std::u16string&) {
    if (FDMHandle->CDir->GetItemPtr(itemNo).IsFolder()) return;
    TNullStream sink;
    ExtractItem(itemNo, sink);
}

}  // namespace za
