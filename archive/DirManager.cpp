#include "archive/DirManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/Archiver.h"
#include "archive/ZAExcept.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"

namespace za {

namespace {
constexpr int64_t kEndSearchSpan = 65600;  // > 22 + 65,535: any comment length fits
constexpr int64_t kCentralHeaderLen = 46;
constexpr int64_t kLocalHeaderLen = 30;
constexpr int64_t kZip64LocatorLen = 20;
constexpr int64_t kZip64EndLen = 56;
constexpr int64_t kStubScanWindow = 10000;
}  // namespace

// ------------------------------------------------------------ entry decoding

std::u16string DecodeEntryName(const uint8_t* bytes, size_t length, bool oemNames, bool utf8) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, length));
    const size_t n = end ? static_cast<size_t>(end - bytes) : length;
    const std::string_view raw(reinterpret_cast<const char*>(bytes), n);
    // Plain ASCII reads the same in every code page the engine meets.
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = bytes[i] < 0x80;
    if (ascii) return std::u16string(raw.begin(), raw.end());
    if (utf8) return Utf8ToWide(raw);
    if (oemNames) return AnsiToWide(OemToAnsi(raw));
    return AnsiToWide(raw);
}

bool TUnicodeExtendedInfo::Load(const uint8_t* data, uint16_t size) {
    TMemoryStream ms(std::vector<uint8_t>(data, data + size));
    return LoadFromStream(ms);
}

bool TUnicodeExtendedInfo::LoadFromStream(TStream& stream) {
    FAdditionalSignature = 0;
    if (stream.Read(&FAdditionalSignature, 4) != 4) return false;
    if (FAdditionalSignature != UnicodeAdditionalSignature) return false;
    uint32_t count = 0;
    if (stream.Read(&count, 4) != 4) return false;
    // A count whose name runs past the block is a broken block, ignored.
    if (static_cast<uint64_t>(count) * 2 > static_cast<uint64_t>(stream.Size() - stream.Position())) return false;
    std::u16string name(count, u'\0');
    if (count > 0) stream.ReadBuffer(name.data(), static_cast<int64_t>(count) * 2);
    FName = std::move(name);
    return true;
}

bool InterpretExtraBlock(TDirItem& item, const TZAExtraFieldDataBlock& block, std::u16string& unicodeName) {
    const uint8_t* p = block.pData.get();
    const uint16_t size = block.dataSize;
    switch (block.headerID) {
        case Zip64ExtraFieldHeaderID: {
            item.bHugeFile = true;
            // Values appear only for the fields that hold their marker, in
            // this order. A value cut off by the end of the payload is dropped.
            uint32_t off = 0;
            auto take = [&](size_t len, auto& target) {
                if (off + len <= size) {
                    uint64_t v = 0;
                    std::memcpy(&v, p + off, len);
                    target = static_cast<std::remove_reference_t<decltype(target)>>(v);
                }
                off += static_cast<uint32_t>(len);
            };
            if (item.CentralDir.unCompSize == 0xFFFFFFFFu) take(8, item.Zip64ExtInfo.uncompSize);
            if (item.CentralDir.compSize == 0xFFFFFFFFu) take(8, item.Zip64ExtInfo.compSize);
            if (item.CentralDir.relOffsetLH == 0xFFFFFFFFu) take(8, item.Zip64ExtInfo.relOffsetLH);
            if (item.CentralDir.diskNumberStart == 0xFFFF) take(4, item.Zip64ExtInfo.diskNumberStart);
            return false;
        }
        case UnicodeExtraFieldHeaderID: {
            if (!p) return false;
            TUnicodeExtendedInfo info;
            if (info.Load(p, size)) {
                unicodeName = std::move(info.FName);
                return true;
            }
            return false;
        }
        case AesExtraFieldHeaderID: {
            // Entries of the engine's non-ZIP layout keep the block without
            // effect; a block shorter than its 7 bytes is ignored.
            if (item.CentralDir.extractVersion >= ZA_NON_ZIP_VERSION || size < 7) return false;
            const uint8_t strength = p[4];
            if (strength >= 1 && strength <= 3) item.ZAEncryptionAlgorithm = static_cast<TZACryptoAlgorithm>(strength);
            uint16_t method;
            std::memcpy(&method, p + 5, 2);
            item.CompressionMethod = method;
            return false;
        }
        default:
            return false;
    }
}

void ReadEntryVariablePart(TStream& in, TZADirArray& list, int32_t index, bool oemNames, bool readComment) {
    TDirItem& item = list.GetItemPtr(index);
    item.CompressionMethod = item.CentralDir.compMethod;

    std::u16string name;
    const uint16_t nameLength = item.CentralDir.nameLength;
    if (nameLength > 0) {
        uint8_t small[256];
        std::vector<uint8_t> large;
        uint8_t* buf = small;
        if (nameLength > sizeof small) {
            large.resize(nameLength);
            buf = large.data();
        }
        in.ReadBuffer(buf, nameLength);
        name = DecodeEntryName(buf, nameLength, oemNames, (item.CentralDir.genPurposeFlag & 0x0800) != 0);
    }
    list.SetItemName(index, name);

    const uint16_t extraLength = item.CentralDir.extraLength;
    if (extraLength > 0) {
        item.bHugeFile = false;
        // One allocation holds the whole extra field; each block's payload
        // is a view into it that shares its ownership.
        std::shared_ptr<uint8_t[]> extraBytes = std::make_shared_for_overwrite<uint8_t[]>(extraLength);
        in.ReadBuffer(extraBytes.get(), extraLength);
        const uint8_t* extra = extraBytes.get();
        std::u16string unicodeName;
        bool haveUnicodeName = false;
        uint32_t consumed = 0;
        item.ExtraFields.reserve(2);
        // Fewer than 4 bytes left cannot hold a block header: they are
        // skipped, so the next record is still read from its own start.
        while (consumed + 4 <= extraLength) {
            TZAExtraFieldDataBlock block;
            std::memcpy(&block.headerID, extra + consumed, 2);
            std::memcpy(&block.dataSize, extra + consumed + 2, 2);
            consumed += 4;
            if (block.dataSize > extraLength - consumed) block.dataSize = static_cast<uint16_t>(extraLength - consumed);
            if (block.dataSize > 0) block.pData = std::shared_ptr<uint8_t[]>(extraBytes, extraBytes.get() + consumed);
            consumed += block.dataSize;
            item.ExtraFields.push_back(block);
            std::u16string u;
            if (InterpretExtraBlock(item, item.ExtraFields.back(), u)) {
                unicodeName = std::move(u);
                haveUnicodeName = true;
            }
        }
        if (haveUnicodeName) list.SetItemName(index, unicodeName);
    }

    if (readComment && item.CentralDir.commentLength > 0) {
        std::string comment(item.CentralDir.commentLength, '\0');
        in.ReadBuffer(comment.data(), item.CentralDir.commentLength);
        list.GetItemPtr(index).Comment = std::move(comment);
    }
}

// ------------------------------------------------------------- TZADirManager

TZADirManager::TZADirManager(TStream* stream, TZABaseArchiver* archiver, bool create)
    : FCompressedStream(stream),
      FCreate(create),
      FIsCustomStream(archiver == nullptr || stream != archiver->CompressedStream()),
      FArc(archiver),
      RBCDir(std::make_unique<TZADirArray>()),
      CDir(std::make_unique<TZADirArray>()) {
    InitCentralDirEnd();
    if (create && archiver) archiver->FVolumeNumberInfo.SetFirstVolume(true);
}

TZADirManager::~TZADirManager() = default;

void TZADirManager::InitCentralDirEnd() {
    CDir->SetCount(0);
    std::memset(&CentralDirEnd, 0, sizeof CentralDirEnd);
    CentralDirEnd.signature = (!FArc || FArc->IsZIPFormat()) ? ZIP_END_SIG : ZA_END_SIG;
}

bool TZADirManager::GetCentralDirEnd(TZAZipCentralDirEnd& record, int64_t& endPos, uint32_t signature) {
    endPos = -1;
    ArchiveComment.clear();
    std::memset(&record, 0, sizeof record);
    TStream& s = *FCompressedStream;
    const int64_t size = s.Size();
    if (FEndSearch.valid && FEndSearch.stream == &s && FEndSearch.size == size && FEndSearch.signature == signature) {
        if (!FEndSearch.found) return false;
        record = FEndSearch.record;
        endPos = FEndSearch.endPos;
        ArchiveComment = FEndSearch.comment;
        return true;
    }
    FEndSearch = EndSearch{};
    FEndSearch.valid = true;
    FEndSearch.stream = &s;
    FEndSearch.size = size;
    FEndSearch.signature = signature;
    const int64_t span = std::min(size, kEndSearchSpan);
    if (span < 4) return false;
    std::vector<uint8_t> buf(static_cast<size_t>(span));
    s.SetPosition(size - span);
    s.ReadBuffer(buf.data(), span);

    uint8_t sig[4];
    std::memcpy(sig, &signature, 4);
    const int64_t bufStart = size - span;
    for (int64_t i = span - 1; i >= 3; --i) {
        if (buf[i] != sig[3] || buf[i - 1] != sig[2] || buf[i - 2] != sig[1] || buf[i - 3] != sig[0]) continue;
        const int64_t p = bufStart + i - 3;
        // The candidate must be whole and its comment must end exactly at
        // the end of the stream.
        if (size - p < 22) continue;
        TZAZipCentralDirEnd cand;
        std::memcpy(&cand, buf.data() + (p - bufStart), 22);
        if (static_cast<int64_t>(cand.commentLength) != size - (p + 22)) continue;
        record = cand;
        endPos = p;
        if (cand.commentLength > 0)
            ArchiveComment.assign(reinterpret_cast<const char*>(buf.data() + (p - bufStart) + 22), cand.commentLength);
        FEndSearch.found = true;
        FEndSearch.endPos = p;
        FEndSearch.record = cand;
        FEndSearch.comment = ArchiveComment;
        return true;
    }
    return false;
}

bool TZADirManager::HasCentralDirEnd() {
    int64_t endPos;
    const uint32_t sig = (!FArc || FArc->IsZIPFormat()) ? ZIP_END_SIG : ZA_END_SIG;
    const bool found = GetCentralDirEnd(CentralDirEnd, endPos, sig);
    return found || (FArc && FArc->OpenCorruptedArchives());
}

void TZADirManager::OpenVolume(TZAVolumeNumberInfo& volume) {
    if (FIsCustomStream || !FArc) return;
    FArc->OpenVolume(volume);
    FCompressedStream = FArc->CompressedStream();
}

void TZADirManager::LoadDir() {
    TZAVolumeNumberInfo volume;
    InitCentralDirEnd();
    StubSize = 0;
    const bool zipMode = !FArc || FArc->IsZIPFormat();
    const bool corruptOk = FArc && FArc->OpenCorruptedArchives();
    const TZASpanningMode spanning = FArc ? FArc->SpanningMode() : smNone;

    TZAZipCentralDirEnd local;
    int64_t e = -1;
    bool found = GetCentralDirEnd(local, e, zipMode ? ZIP_END_SIG : ZA_END_SIG);
    if (!found && !zipMode) found = GetCentralDirEnd(local, e, ZIP_END_SIG);
    if (!found) {
        TryToBuildCentralDir();
        return;
    }
    CentralDirEnd = local;
    TStream& s = *FCompressedStream;
    const int64_t streamSize = s.Size();

    // ZIP64 locator right in front of the end record.
    if (e > kZip64LocatorLen) {
        s.SetPosition(e - kZip64LocatorLen);
        s.ReadBuffer(&Zip64CentralDirEndLocator, kZip64LocatorLen);
        FZip64 = Zip64CentralDirEndLocator.signature == ZIP64_LOCATOR_SIG;
        if (FZip64) e -= kZip64LocatorLen;
    } else {
        FZip64 = false;
    }

    if (FZip64) {
        // The record is taken to be 56 bytes and to end where the locator
        // starts. The locator's offset counts from the start of the archive,
        // so behind a stub it misses; the record in front of the locator is
        // then used.
        bool ok = false;
        if (e > kZip64EndLen) {
            auto readAt = [&](int64_t pos) {
                if (pos < 0 || pos > streamSize - kZip64EndLen) return false;
                s.SetPosition(pos);
                s.ReadBuffer(&Zip64CentralDirEnd, kZip64EndLen);
                return Zip64CentralDirEnd.signature == ZIP64_END_SIG;
            };
            const uint64_t at = Zip64CentralDirEndLocator.offsetStartDirEnd;
            ok = (at <= static_cast<uint64_t>(INT64_MAX) && readAt(static_cast<int64_t>(at))) || readAt(e - kZip64EndLen);
            if (ok) e -= kZip64EndLen;
        }
        if (!ok) throw EZAException(40, nullptr);
    }

    if (!FZip64 && CentralDirEnd.entriesCentralDir == 0xFFFF) {
        TryToBuildCentralDir();
        return;
    }

    // Volume of the directory start (S) and last volume (L).
    int32_t startVolume = CentralDirEnd.startDiskNumber;
    if (CentralDirEnd.startDiskNumber == 0xFFFF)
        startVolume = FZip64 ? static_cast<int32_t>(Zip64CentralDirEnd.startDiskNumber) : 0;
    int32_t lastVolume = CentralDirEnd.diskNumber;
    if (CentralDirEnd.diskNumber == 0xFFFF)
        lastVolume = FZip64 ? static_cast<int32_t>(Zip64CentralDirEndLocator.totalNumberOfDisks) - 1 : 0;
    volume.SetLastVolumeNumber(lastVolume);
    volume.SetVolumeNumber(startVolume);

    try {
        if (spanning != smNone) OpenVolume(volume);
        TStream& in = *FCompressedStream;
        const int64_t inSize = in.Size();
        int64_t dirStart;
        uint64_t count;
        if (FZip64) {
            const uint64_t off = spanning != smNone ? Zip64CentralDirEnd.offsetStartDir
                                                    : static_cast<uint64_t>(e) - Zip64CentralDirEnd.centralDirSize;
            if (spanning == smNone && Zip64CentralDirEnd.centralDirSize > static_cast<uint64_t>(e)) throw EReadError();
            if (off > static_cast<uint64_t>(inSize)) throw EReadError();
            dirStart = static_cast<int64_t>(off);
            // Only the low 32 bits are taken; the list holds at most 2^31 - 1.
            count = Zip64CentralDirEnd.entriesCentralDir & 0xFFFFFFFFull;
            if (count > static_cast<uint64_t>(INT32_MAX)) throw EReadError();
        } else {
            if (spanning != smNone) {
                dirStart = CentralDirEnd.offsetStartDir;
            } else {
                if (CentralDirEnd.centralDirSize > e) throw EReadError();
                dirStart = e - CentralDirEnd.centralDirSize;
            }
            if (dirStart > inSize) throw EReadError();
            count = CentralDirEnd.entriesCentralDir;
        }
        // Each central header takes at least 46 bytes: a count that the bytes
        // from the directory start cannot hold is a broken directory, found
        // before anything is allocated for it.
        if (spanning == smNone && count > static_cast<uint64_t>(inSize - dirStart) / kCentralHeaderLen) throw EReadError();
        in.SetPosition(dirStart);
        if (!FZip64) CDir->SetCount(0);
        // The directory of a multi-volume archive runs on over volumes whose
        // sizes are not known yet: its list grows as headers are read, so a
        // count that the volumes cannot hold costs no memory.
        CDir->SetCount(spanning == smNone ? static_cast<int32_t>(count) : 0);
        ReadCentralEntries(in, volume);
    } catch (const Exception& e) {
        // A refused volume request is the user's answer, not a damaged
        // directory: it reaches the caller as it is (error 45).
        const auto* refused = dynamic_cast<const EZAException*>(&e);
        if (!corruptOk || (refused && refused->NativeError == 45)) throw;
        TryToBuildCentralDir();
        return;
    }

    CheckIfCentralDirIsValid();
    if (lastVolume == 0) CalculateStubSize(e);
    if (!IsStubOffsetApplied()) ApplyStubOffset();
}

void TZADirManager::ReadCentralEntries(TStream& in, TZAVolumeNumberInfo& volume) {
    const bool oemNames = FArc ? FArc->Options().OEMFileNames() : true;
    const bool multiVolume = FArc && FArc->SpanningMode() != smNone;
    const int32_t count = CDir->Count();
    if (!multiVolume) {
        // Many small reads of one contiguous region: read it through a buffer.
        TReadBufferStream buffered(in);
        for (int32_t i = 0; i < count; ++i) {
            if (i == 0) CentralDirOffset = buffered.Position();
            buffered.ReadBuffer(&CDir->GetItemPtr(i).CentralDir, kCentralHeaderLen);
            ReadEntryVariablePart(buffered, *CDir, i, oemNames, true);
        }
        in.SetPosition(buffered.Position());
        return;
    }
    const uint64_t total = FZip64 ? (Zip64CentralDirEnd.entriesCentralDir & 0xFFFFFFFFull) : CentralDirEnd.entriesCentralDir;
    for (int32_t i = 0; static_cast<uint64_t>(i) < total; ++i) {
        if (i >= CDir->Count()) CDir->SetCount(i + 1);
        TStream* s = FCompressedStream;
        if (s->Size() - s->Position() < kCentralHeaderLen) {
            // The directory ends on the last volume: a count that reaches
            // past it is a broken directory, not a request for a volume that
            // the set does not have.
            const int32_t last = volume.LastVolumeNumber();
            if (volume.VolumeNumber() >= (last >= 0 ? last : INT32_MAX)) throw EReadError();
            volume.SetVolumeNumber(volume.VolumeNumber() + 1);
            OpenVolume(volume);
            s = FCompressedStream;
            s->SetPosition(0);
        }
        if (i == 0) CentralDirOffset = s->Position();
        s->ReadBuffer(&CDir->GetItemPtr(i).CentralDir, kCentralHeaderLen);
        ReadEntryVariablePart(*s, *CDir, i, oemNames, true);
    }
}

void TZADirManager::CheckIfCentralDirIsValid() {
    if (!FArc || FArc->OpenCorruptedArchives() || FArc->SpanningMode() != smNone) return;
    // Sizes held in the ZIP64 block count with their real value, not as the
    // 0xFFFFFFFF marker: otherwise every ZIP64 entry would claim 4 GiB and
    // a sound archive would fail this check.
    const uint64_t limit = static_cast<uint64_t>(FCompressedStream->Size());
    uint64_t sum = 0;
    for (int32_t i = 0; i < CDir->Count(); ++i) {
        const int64_t size = CDir->GetItemPtr(i).CompressedSize();
        if (size < 0 || static_cast<uint64_t>(size) > limit - sum) throw EZAException(57, nullptr);
        sum += static_cast<uint64_t>(size);
    }
}

bool TZADirManager::FindSignature(TStream& stream, int64_t& pos, int sigLength, const uint8_t* signature) {
    const int64_t saved = stream.Position();
    const int64_t size = stream.Size();
    std::vector<uint8_t> window(static_cast<size_t>(kStubScanWindow));
    bool found = false;
    for (int64_t start = pos; start < size; start += kStubScanWindow - sigLength) {
        stream.SetPosition(start);
        const int64_t n = stream.Read(window.data(), kStubScanWindow);
        for (int64_t k = 0; k + sigLength <= n; ++k) {
            if (std::memcmp(window.data() + k, signature, static_cast<size_t>(sigLength)) == 0) {
                pos = start + k;
                found = true;
                break;
            }
        }
        if (found || n < kStubScanWindow) break;
    }
    stream.SetPosition(saved);
    return found;
}

bool TZADirManager::CheckFile(TStream& in, int64_t pos, const TZAZipCentralDir& first) {
    const int64_t saved = in.Position();
    bool ok = false;
    if (in.Size() - pos >= kLocalHeaderLen) {
        TZAZipFileHeader h;
        in.SetPosition(pos);
        in.ReadBuffer(&h, kLocalHeaderLen);
        std::vector<uint8_t> name(h.nameLength);
        if (in.Read(name.data(), h.nameLength) == h.nameLength &&
            (h.signature == ZIP_LOCAL_HEADER_SIG || h.signature == ZA_LOCAL_HEADER_SIG)) {
            ok = pos == 0 || (h.crc32 == first.crc32 && h.extractVersion == first.extractVersion &&
                              h.compMethod == first.compMethod && h.lastModTime == first.lastModTime &&
                              h.lastModDate == first.lastModDate && h.compSize == first.compSize &&
                              h.unCompSize == first.unCompSize);
        }
    }
    in.SetPosition(saved);
    return ok;
}

void TZADirManager::CalculateStubSize(int64_t endPos) {
    if (CentralDirEnd.entriesCentralDir == 0) {
        StubSize = endPos;
        return;
    }
    if (CDir->Count() == 0) return;
    TStream& in = *FCompressedStream;
    const int64_t size = in.Size();
    const TZAZipCentralDir first = CDir->GetItemPtr(0).CentralDir;
    int64_t t = CDir->GetItemPtr(0).LocalHeaderOffset();
    if (t < 0) return;
    // Entry 0 at offset 0 and a directory exactly where the end record says:
    // the offsets count from the start of the file and nothing stands in
    // front of the archive. The header at 0 would pass the check anyway, so
    // it is not read: opening then reads only the directory and the tail.
    const uint64_t storedDirOffset = FZip64 ? Zip64CentralDirEnd.offsetStartDir : CentralDirEnd.offsetStartDir;
    if (t == 0 && CentralDirOffset >= 0 && storedDirOffset == static_cast<uint64_t>(CentralDirOffset)) {
        StubSize = 0;
        return;
    }
    const uint32_t sigValue = (!FArc || FArc->IsZIPFormat()) ? ZIP_LOCAL_HEADER_SIG : ZA_LOCAL_HEADER_SIG;
    uint8_t sig[4];
    std::memcpy(sig, &sigValue, 4);
    // In a well-formed archive entry 0's header is where the directory says:
    // check that first, which reads 30 bytes and the name instead of a window.
    if (t < size) {
        uint8_t probe[4];
        in.SetPosition(t);
        if (in.Read(probe, 4) == 4 && std::memcmp(probe, sig, 4) == 0 && CheckFile(in, t, first)) {
            StubSize = t;
            return;
        }
    }
    TReadBufferStream buffered(in);
    while (t < size) {
        int64_t f = t;
        if (!FindSignature(buffered, f, 4, sig)) break;
        if (CheckFile(buffered, f, first)) {
            StubSize = f;
            break;
        }
        t = f + 1;
    }
}

bool TZADirManager::IsStubOffsetApplied() const {
    for (int32_t i = 0; i < CDir->Count(); ++i) {
        const TDirItem& item = CDir->GetItemPtr(i);
        if (item.CentralDir.compSize != 0) return item.LocalHeaderOffset() >= StubSize;
    }
    return true;
}

void TZADirManager::ApplyStubOffset() {
    for (int32_t i = 0; i < CDir->Count(); ++i) {
        TDirItem& item = CDir->GetItemPtr(i);
        if (item.CentralDir.externalAttr & 0x10) continue;
        // An offset held in the ZIP64 block is corrected there; adding to the
        // 32-bit field would destroy its marker.
        if (item.CentralDir.relOffsetLH == 0xFFFFFFFFu) item.Zip64ExtInfo.relOffsetLH += StubSize;
        else item.CentralDir.relOffsetLH += static_cast<uint32_t>(StubSize);
    }
}

}  // namespace za
