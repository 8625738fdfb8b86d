// The component's entry points of decompression: the entry's volume and
// local header position, the entry decoder driven with the component's
// password, events and volumes, the data error, the test of an entry.
#include <algorithm>
#include <memory>

#include "archive/Archiver.h"
#include "archive/DirManager.h"
#include "archive/EntryDecoder.h"
#include "archive/NullStream.h"
#include "archive/ZAStrFunc.h"
#include "archive/ZAExcept.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace za {

namespace {

// The volume an entry's local header is on, with the archive's last volume
// number.
TZAVolumeNumberInfo EntryVolume(const TZADirManager& dm, const TDirItem& item) {
    TZAVolumeNumberInfo volume;
    volume.SetVolumeNumber(dm.EntryVolume(item));
    volume.SetLastVolumeNumber(dm.LastVolumeNumber());
    return volume;
}

}  // namespace

/// The component's side of entry decoding: its password, its events and
/// progress fields, its volumes.
struct TZABaseArchiver::TDecompressState final : TZAEntryHost {
    TDecompressState(TZABaseArchiver& arc, int32_t entry) : a(arc), itemNo(entry) {}
    TZABaseArchiver& a;
    int32_t itemNo;  // the entry's index in the list, -1 for an entry outside it

    void BeginEntry(int64_t progressMax) override {
        a.FProgressMax = progressMax;
        a.FSkipFile = false;
    }
    std::string& Password() override { return a.FPassword; }
    bool ZipInitPassword(TStream& in, TZipKey& key, const TZAZipFileHeader& local) override {
        return a.ZipInitPassword(in, a.FPassword, key, local.crc32, local.lastModTime, local.genPurposeFlag);
    }
    bool AskPassword(const TDirItem& item) override {
        a.DoOnPassword(item.Name, a.FPassword, a.FSkipFile);
        return a.FSkipFile;
    }
    bool Progress(const TDirItem& item, int64_t done) override {
        a.FProgress = done;
        a.RaiseProgress(item);
        return a.FProgressCancel;
    }
    bool GiveUpAfterDiskFull() override {
        bool cancel = true;
        try {
            a.DoOnDiskFull(-1, a.FFileName, cancel);
        } catch (...) {
            // The flag keeps the value it had when the handler failed.
        }
        if (cancel) a.FProgressCancel = true;
        return cancel;
    }
    TStream& OpenVolume(TZAVolumeNumberInfo& volume) override {
        if (a.FDMHandle) a.FDMHandle->OpenVolume(volume);
        else a.OpenVolume(volume);
        return *a.FCompressedStream;
    }
    void CheckSpan(int64_t start, int64_t end) override {
        if (a.FAllowOverlaps || !a.FDMHandle || itemNo < 0) return;
        if (a.FDMHandle->EntryOverlaps(itemNo, start, end))
            throw EZAException(neOverlappingEntry, {ZABackslashed(a.FDMHandle->CDir->GetItemPtr(itemNo).Name)}, &a);
    }
    [[noreturn]] void RaiseDataError() override { throw EZAException(neDecompressFailed, &a); }
    void SaltsAhead(int32_t algorithm, uint32_t saltLen, size_t max,
                    std::vector<std::vector<uint8_t>>& salts) override {
        // Only in a batch of a single file, where the tagged entries after
        // this one come next and are read from the same stream.
        if (!a.FKeysAhead || !a.FDMHandle || a.FSpanningMode != smNone || itemNo < 0) return;
        TStream& in = *a.FCompressedStream;
        const int64_t back = in.Position();
        try {
            AddSaltsAhead(in, algorithm, saltLen, salts.size() + max, salts);
        } catch (const EReadError&) {
            // What could be read is kept; the rest is derived when it comes.
        }
        in.SetPosition(back);
    }
    // The salts of the next tagged entries that are encrypted with the
    // algorithm, read where their data starts (a few entries of another
    // kind in between are passed over).
    void AddSaltsAhead(TStream& in, int32_t algorithm, uint32_t saltLen, size_t upTo,
                       std::vector<std::vector<uint8_t>>& salts) const {
        constexpr int32_t kLookAtMost = 64;
        const TZADirArray& dir = *a.FDMHandle->CDir;
        const int64_t limit = a.FDMHandle->CentralDirOffset;
        for (int32_t j = itemNo + 1, looked = 0; j < dir.Count() && looked < kLookAtMost && salts.size() < upTo; ++j) {
            const TDirItem& next = dir.GetItemPtr(j);
            if (!next.Tagged) continue;
            ++looked;
            if (next.IsFolder() || !next.IsEncrypted() || next.CentralDir.extractVersion >= ZA_NON_ZIP_VERSION ||
                static_cast<int32_t>(next.ZAEncryptionAlgorithm) != algorithm)
                continue;
            const int64_t at = next.LocalHeaderOffset();
            if (at < 0 || at > limit - int64_t{sizeof(TZAZipFileHeader)}) continue;
            TZAZipFileHeader local{};
            in.SetPosition(at);
            if (in.Read(&local, sizeof local) != sizeof local || local.signature != ZIP_LOCAL_HEADER_SIG) continue;
            const int64_t data = at + int64_t{sizeof local} + local.nameLength + local.extraLength;
            if (data > limit - saltLen) continue;
            std::vector<uint8_t> salt(saltLen);
            in.SetPosition(data);
            if (in.Read(salt.data(), saltLen) != saltLen) continue;
            salts.push_back(std::move(salt));
        }
    }
};

TDirItem& TZABaseArchiver::SeekLocalHeader(int32_t itemNo) {
    if (!FDMHandle || itemNo < 0 || itemNo >= FDMHandle->CDir->Count()) throw EZAException(neExtractItemIndex, this);
    TDirItem& item = FDMHandle->CDir->GetItemPtr(itemNo);
    TZADirManager& dm = *FDMHandle;
    TZAVolumeNumberInfo volume = EntryVolume(dm, item);
    dm.OpenVolume(volume);
    // A local header that cannot be read where the directory points (past
    // the end of the file or of a volume that belongs to another archive; a
    // ZIP64 offset beyond 2^63 reads as negative) fails this entry (error
    // 8), rather than a read error that would end the whole batch. In a
    // single file the short read of the header tells (asking the file's
    // size for every entry would cost a system call each).
    const int64_t offset = item.LocalHeaderOffset();
    if (offset < 0 || (FSpanningMode != smNone && offset > FCompressedStream->Size() - ZIP_LOCAL_HEADER_LEN))
        throw EZAException(neDecompressFailed, this);
    // A rebuilt entry whose data descriptor never came has no sizes or
    // CRC-32 to check its data against (a file cut inside or after its data
    // would pass as empty).
    if (dm.DescriptorMissing(itemNo)) throw EZAException(neDecompressFailed, this);
    FCompressedStream->SetPosition(offset);
    return item;
}

void TZABaseArchiver::ExtractItem(int32_t itemNo, TStream& stream) {
    TDirItem& item = SeekLocalHeader(itemNo);
    bool ok = false;
    try {
        ok = InternalDecompressFile(*FCompressedStream, stream, item, itemNo);
    } catch (const EReadError&) {
        throw EZAException(neDecompressFailed, this);
    }
    if (ok || FProgressCancel || FSkipFile) return;
    const EZAException failure(neDecompressFailed, this);
    if (!FExtractCorruptedFiles) throw failure;
    // Kept all the same: the caller is told which entry, and why.
    DoOnKeptCorruptedFile(ZABackslashed(item.Name), failure.NativeError, failure.Message());
}

// An entry's data read as it decodes: the decoder pulled by the caller,
// with the component as its host (password and volumes) and buffers and an
// inflater of its own.
struct TZABaseArchiver::TEntryStream final : TStream {
    TEntryStream(TZABaseArchiver& arc, int32_t itemNo)
        : host(arc, itemNo), work(nullptr, arc.DecodeSettings()), decoder(host, work) {}
    TDecompressState host;
    TZAEntryWorkspace work;
    TZAEntryDecoder decoder;
    int64_t size = 0;
    int64_t position = 0;

    int64_t Read(void* buffer, int64_t count) override {
        try {
            const int64_t n = decoder.ReadSome(static_cast<uint8_t*>(buffer), count);
            position += n;
            return n;
        } catch (const EReadError&) {
            throw EZAException(neDecompressFailed, &host.a);
        }
    }
    int64_t Write(const void*, int64_t) override { throw EWriteError(); }
    // Only asking where it stands: an entry is read from start to end.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t target = origin == soBeginning ? offset : origin == soCurrent ? position + offset : size + offset;
        if (target != position) throw EReadError();
        return position;
    }
    int64_t GetSize() override { return size; }
    void SetSize(int64_t) override { throw EWriteError(); }
};

std::unique_ptr<TStream> TZABaseArchiver::OpenEntryStream(int32_t itemNo) {
    TDirItem& item = SeekLocalHeader(itemNo);
    auto stream = std::make_unique<TEntryStream>(*this, itemNo);
    stream->size = std::max<int64_t>(item.UncompressedSize(), 0);
    try {
        if (!stream->decoder.Open(EntrySource(*FCompressedStream, item), item))
            throw EZAException(neDecompressFailed, this);
    } catch (const EReadError&) {
        throw EZAException(neDecompressFailed, this);
    }
    return stream;
}

std::unique_ptr<TStream> TZABaseArchiver::OpenEntryStream(const std::u16string& name) {
    std::u16string stored = name;
    std::replace(stored.begin(), stored.end(), u'\\', u'/');
    const int32_t itemNo = FDMHandle ? FDMHandle->CDir->IndexOfName(stored) : -1;
    if (itemNo < 0) throw EZAException(neExtractItemIndex, this);
    return OpenEntryStream(itemNo);
}

TZAEntrySource TZABaseArchiver::EntrySource(TStream& inStream, const TDirItem& item) const {
    TZAEntrySource source;
    source.stream = &inStream;
    source.volume.SetVolumeNumber(FVolumeNumberInfo.VolumeNumber() < 0 ? 0 : FVolumeNumberInfo.VolumeNumber());
    if (FDMHandle) source.volume = EntryVolume(*FDMHandle, item);
    source.multiVolume = FSpanningMode != smNone;
    if (!source.multiVolume && FDMHandle) source.dataLimit = FDMHandle->CentralDirOffset;
    source.aesMethod = FCompressionMethod;
    return source;
}

bool TZABaseArchiver::InternalDecompressFile(TStream& inStream, TStream& outStream, TDirItem& item, int32_t itemNo) {
    const TZAEntrySource source = EntrySource(inStream, item);
    if (!FDecodeWork) FDecodeWork = std::make_unique<TZAEntryWorkspace>(nullptr, DecodeSettings());
    TDecompressState host(*this, itemNo);
    TZAEntryDecoder decoder(host, *FDecodeWork);
    return decoder.Decode(source, outStream, item);
}

TZADecodeSettings TZABaseArchiver::DecodeSettings() const {
    TZADecodeSettings settings;
    settings.threads = FOptions->Threads();
    settings.helperFrom = FOptions->HelperFrom();
    settings.zlibOnly = FOptions->Inflater() == icZlib;
    settings.threadFactory = FOptions->ThreadFactory();
    return settings;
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

void TZABaseArchiver::TestTaggedFile(int32_t itemNo, const std::u16string&) {
    if (FDMHandle->CDir->GetItemPtr(itemNo).IsFolder()) return;
    TNullStream sink;
    ExtractItem(itemNo, sink);
}

}  // namespace za
