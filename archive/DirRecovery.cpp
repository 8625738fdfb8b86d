// Rebuilding the entry list from the local headers when the central
// directory cannot be used: the whole stream is scanned for local-header
// signatures, and each acceptable header becomes an entry in file order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/Archiver.h"
#include "archive/DirManager.h"
#include "archive/ZAExcept.h"
#include "platform/Streams.h"

namespace za {

namespace {
constexpr int64_t kScanBlock = 65535;
constexpr int64_t kLocalHeaderLen = 30;
constexpr uint16_t kMaxRecoveredExtra = 260;
}  // namespace

int64_t TZADirManager::ScanForSignature(TStream& in, int64_t start, uint32_t signature) {
    uint8_t sig[4];
    std::memcpy(sig, &signature, 4);
    const int64_t size = in.Size();
    std::vector<uint8_t> block(static_cast<size_t>(kScanBlock));
    in.SetPosition(start);
    while (in.Position() < size) {
        const int64_t b = in.Position();
        const int64_t n = std::min(size - b, kScanBlock);
        const int64_t got = in.Read(block.data(), n);
        for (int64_t k = 0; k + 4 <= got; ++k) {
            if (block[k] == sig[0] && block[k + 1] == sig[1] && block[k + 2] == sig[2] && block[k + 3] == sig[3])
                return b + k;
        }
        // Consecutive blocks overlap by the signature's length.
        const int64_t next = b + got - 4;
        if (got < n || next <= b) break;
        in.SetPosition(next);
    }
    return -1;
}

int64_t TZADirManager::FindLocalFileHeader(int64_t start) {
    TStream& in = *FCompressedStream;
    const int64_t saved = in.Position();
    const uint32_t sig = (!FArc || FArc->IsZIPFormat()) ? ZIP_LOCAL_HEADER_SIG : ZA_LOCAL_HEADER_SIG;
    int64_t r = ScanForSignature(in, start, sig);
    if (r >= 0 && in.Size() - r < kLocalHeaderLen) r = -1;
    in.SetPosition(saved);
    return r;
}

bool TZADirManager::FindDataDescriptor(TStream& in, TZAZipDataDescriptor& out, int64_t start) {
    const int64_t at = ScanForSignature(in, start, ZIP_DATA_DESCRIPTOR_SIG);
    if (at < 0) return false;
    in.SetPosition(at);
    if (in.Size() - at < static_cast<int64_t>(sizeof out)) return false;
    in.ReadBuffer(&out, sizeof out);
    return true;
}

void TZADirManager::TryToBuildCentralDir() {
    CDir->Clear();
    if (FArc && FArc->SpanningMode() != smNone) throw EZAException(44, nullptr);
    // Every scan reads forward from near the last one: one read buffer for
    // the whole rebuild keeps it to about one pass over the stream.
    TReadBufferStream buffered(*FCompressedStream, 512 * 1024);
    BuildCentralDirByLocalHeaders(buffered);
    CentralDirOffset = FCompressedStream->Size();
}

void TZADirManager::BuildCentralDirByLocalHeaders(TStream& in) {
    const bool oemNames = FArc ? FArc->Options().OEMFileNames() : true;
    const uint32_t sig = (!FArc || FArc->IsZIPFormat()) ? ZIP_LOCAL_HEADER_SIG : ZA_LOCAL_HEADER_SIG;
    const int64_t size = in.Size();
    auto findHeader = [&](int64_t start) -> int64_t {
        const int64_t r = ScanForSignature(in, start, sig);
        return (r >= 0 && size - r >= kLocalHeaderLen) ? r : -1;
    };

    int64_t p = findHeader(0);
    if (p < 0) throw EZAException(35, nullptr);
    while (p >= 0) {
        TZAZipFileHeader h;
        in.SetPosition(p);
        in.ReadBuffer(&h, kLocalHeaderLen);
        if (static_cast<int64_t>(h.compSize) < size && h.extraLength <= kMaxRecoveredExtra) {
            const int32_t index = CDir->Count();
            CDir->SetCount(index + 1);
            TDirItem& item = CDir->GetItemPtr(index);
            TZAZipCentralDir& cd = item.CentralDir;
            cd.signature = h.signature;
            cd.versionMadeBy = h.extractVersion;
            cd.extractVersion = h.extractVersion;
            cd.genPurposeFlag = h.genPurposeFlag;
            cd.compMethod = h.compMethod;
            cd.lastModTime = h.lastModTime;
            cd.lastModDate = h.lastModDate;
            cd.crc32 = h.crc32;
            cd.compSize = h.compSize;
            cd.unCompSize = h.unCompSize;
            cd.nameLength = h.nameLength;
            cd.extraLength = h.extraLength;
            cd.commentLength = 0;
            cd.diskNumberStart = 0;
            cd.internalAttr = 0;
            cd.externalAttr = (h.unCompSize != 0 || (h.genPurposeFlag & 0x0008)) ? 0x20 : 0x10;
            cd.relOffsetLH = static_cast<uint32_t>(p);
            // A name that runs past the end of the stream is left empty; the
            // extra field is then read from where the name would start.
            const bool nameFits = size - in.Position() >= h.nameLength;
            if (!nameFits) cd.nameLength = 0;
            ReadEntryVariablePart(in, *CDir, index, oemNames, false);
            if (!nameFits) CDir->GetItemPtr(index).CentralDir.nameLength = h.nameLength;
            TDirItem& filled = CDir->GetItemPtr(index);
            if (filled.CentralDir.genPurposeFlag & 0x0008) {
                TZAZipDataDescriptor dd;
                if (FindDataDescriptor(in, dd, p)) {
                    filled.CentralDir.crc32 = dd.crc32;
                    filled.CentralDir.compSize = dd.compressedSize;
                    filled.CentralDir.unCompSize = dd.uncompressedSize;
                }
            }
        }
        p = findHeader(p + 4);
    }
}

}  // namespace za
