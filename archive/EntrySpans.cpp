// Entries that share bytes: every entry's local header and data must lie
// apart from every other entry's. Archives made to expand far beyond their
// size point many directory entries at one local header, or quote the next
// entry's local header inside each entry's data, so that the same
// compressed bytes are decoded again and again.
#include <algorithm>
#include <cstdint>
#include <tuple>

#include "archive/DirManager.h"
#include "platform/Streams.h"

namespace za {

namespace {

// Sizes beyond any file are cut to this, so that no end overflows.
constexpr int64_t kMaxSpan = INT64_MAX / 4;

}  // namespace

// Folders take no part: they are never decoded, and the stub correction
// leaves their offsets as stored.
void TZADirManager::SortSpans() {
    const TZADirArray& dir = *CDir;
    const int32_t n = dir.Count();
    FSpans.order.clear();
    for (int32_t i = 0; i < n; ++i)
        if (!dir.GetItemPtr(i).IsFolder()) FSpans.order.push_back(i);
    auto key = [&](int32_t i) {
        const TDirItem& item = dir.GetItemPtr(i);
        return std::make_tuple(EntryVolume(item), item.LocalHeaderOffset(), i);
    };
    std::sort(FSpans.order.begin(), FSpans.order.end(), [&](int32_t x, int32_t y) { return key(x) < key(y); });
    FSpans.rank.assign(static_cast<size_t>(n), -1);
    for (size_t r = 0; r < FSpans.order.size(); ++r)
        FSpans.rank[static_cast<size_t>(FSpans.order[r])] = static_cast<int32_t>(r);
    FSpans.ends.assign(static_cast<size_t>(n), -1);
}

// Where entry i's data ends by its local header, read from the stream of
// the open volume. An entry whose local header cannot be read there covers
// no bytes: it fails by itself and must not take an honest neighbour along.
int64_t TZADirManager::SpanEnd(int32_t i) {
    int64_t& known = FSpans.ends[static_cast<size_t>(i)];
    if (known >= 0) return known;
    const TDirItem& item = CDir->GetItemPtr(i);
    const int64_t start = item.LocalHeaderOffset();
    known = std::max<int64_t>(start, 0);
    TStream& in = *Stream();
    const int64_t saved = in.Position();
    TZAZipFileHeader local{};
    if (start >= 0 && start <= in.Size() - ZIP_LOCAL_HEADER_LEN) {
        in.SetPosition(start);
        if (in.Read(&local, ZIP_LOCAL_HEADER_LEN) == ZIP_LOCAL_HEADER_LEN &&
            (local.signature == ZIP_LOCAL_HEADER_SIG || local.signature == ZA_LOCAL_HEADER_SIG))
            known += ZIP_LOCAL_HEADER_LEN + static_cast<int64_t>(local.nameLength) + local.extraLength +
                     std::clamp<int64_t>(item.CompressedSize(), 0, kMaxSpan);
    }
    in.SetPosition(saved);
    return known;
}

bool TZADirManager::EntryOverlaps(int32_t index, int64_t start, int64_t end) {
    if (index < 0 || index >= CDir->Count()) return false;
    if (FSpans.rank.size() != static_cast<size_t>(CDir->Count())) SortSpans();
    if (FSpans.rank[static_cast<size_t>(index)] < 0) return false;
    FSpans.ends[static_cast<size_t>(index)] = end;
    const size_t r = static_cast<size_t>(FSpans.rank[static_cast<size_t>(index)]);
    const int32_t volume = EntryVolume(CDir->GetItemPtr(index));
    // Only the neighbours in offset order on the same volume can touch it:
    // the next entry must start at or after its end, and the one before
    // must end at or before its start (an entry at the same offset starts
    // inside it either way).
    if (r + 1 < FSpans.order.size()) {
        const TDirItem& next = CDir->GetItemPtr(FSpans.order[r + 1]);
        if (EntryVolume(next) == volume && next.LocalHeaderOffset() < end) return true;
    }
    if (r > 0) {
        const int32_t prev = FSpans.order[r - 1];
        if (EntryVolume(CDir->GetItemPtr(prev)) == volume && SpanEnd(prev) > start) return true;
    }
    return false;
}

}  // namespace za
