// Entries that share bytes: every entry's local header and data must lie
// apart from every other entry's. Archives made to expand far beyond their
// size point many directory entries at one local header, or quote the next
// entry's local header inside each entry's data, so that the same
// compressed bytes are decoded again and again.
//
// Entries are placed by where their bytes really are, not by the disk
// number they report: a single file holds every entry whatever its disk
// number says; a split set is one run of bytes, its volumes one after the
// other, so entries on different volumes that read the same bytes meet,
// and data that runs on into the next volume covers the bytes there too.
#include <algorithm>
#include <cstdint>
#include <tuple>

#include "archive/Archiver.h"
#include "archive/DirManager.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"

namespace za {

namespace {

// Sizes beyond any file are cut to this, so that no end overflows.
constexpr int64_t kMaxSpan = INT64_MAX / 4;

}  // namespace

// Where each volume of a split set starts in the set's run of bytes, by
// the sizes of the volume files under their default names. A volume that
// is not there (or a spanned set, whose disks share one name) leaves the
// starts unknown: entries are then kept apart by volume.
void TZADirManager::MeasureVolumes() {
    FSpans.starts.clear();
    FSpans.single = FIsCustomStream || !FArc || FArc->SpanningMode() == smNone;
    if (FSpans.single) {
        FSpans.total = Stream()->Size();
        return;
    }
    FSpans.total = -1;
    if (FArc->SpanningMode() != smSplitting) return;
    const int32_t last = LastVolumeNumber();
    std::vector<int64_t> starts;
    int64_t at = 0;
    for (int32_t v = 0; v >= 0 && v <= last; ++v) {
        std::u16string name = FArc->FileName();
        FArc->MakeDefaultVolumeName(name, v == last ? -1 : v, true);
        const int64_t size = WFileSize(name);
        if (size < 0) return;
        starts.push_back(at);
        at += size;
    }
    FSpans.starts = std::move(starts);
    FSpans.total = at;
}

// Entry positions in one run of bytes (group -1), or by volume (group =
// the volume) where the volumes' starts are not known.
TZADirManager::TSpanPlace TZADirManager::Place(const TDirItem& item) const {
    if (FSpans.single) return {-1, 0};
    const int32_t volume = EntryVolume(item);
    if (volume >= 0 && static_cast<size_t>(volume) < FSpans.starts.size())
        return {-1, FSpans.starts[static_cast<size_t>(volume)]};
    return {volume, 0};
}

// The sort key of entry i: its group, its position there, and its index
// (entries at one position keep the directory's order).
std::tuple<int32_t, int64_t, int32_t> TZADirManager::SpanKey(int32_t i) const {
    const TDirItem& item = CDir->GetItemPtr(i);
    const TSpanPlace place = Place(item);
    return {place.group, place.shift + item.LocalHeaderOffset(), i};
}

// Folders take no part: they are never decoded, and the stub correction
// leaves their offsets as stored. Most writers list the entries in the
// order of their bytes: the batch then adds nothing to the entry list.
// Otherwise one index an entry is all it adds: an entry's rank is found by
// its key, and the ends are read again from the local headers when asked.
void TZADirManager::SortSpans() {
    MeasureVolumes();
    const TZADirArray& dir = *CDir;
    const int32_t n = dir.Count();
    std::vector<int32_t>().swap(FSpans.order);
    FSpans.count = n;
    FSpans.inOrder = true;
    size_t files = 0;
    int32_t last = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (dir.GetItemPtr(i).IsFolder()) continue;
        ++files;
        if (last >= 0 && SpanKey(i) < SpanKey(last)) FSpans.inOrder = false;
        last = i;
    }
    if (FSpans.inOrder) return;
    // Counted first, so that the index is allocated once at its size.
    FSpans.order.reserve(files);
    for (int32_t i = 0; i < n; ++i)
        if (!dir.GetItemPtr(i).IsFolder()) FSpans.order.push_back(i);
    std::sort(FSpans.order.begin(), FSpans.order.end(), [&](int32_t x, int32_t y) { return SpanKey(x) < SpanKey(y); });
}

// In directory order the neighbours are the nearest entries that are not
// folders: each run of folders is passed over by the entries on its two
// sides only, so a whole batch stays linear in the directory.
std::pair<int32_t, int32_t> TZADirManager::SpanNeighbours(int32_t index) const {
    const TZADirArray& dir = *CDir;
    if (FSpans.inOrder) {
        int32_t prev = index - 1;
        while (prev >= 0 && dir.GetItemPtr(prev).IsFolder()) --prev;
        int32_t next = index + 1;
        while (next < dir.Count() && dir.GetItemPtr(next).IsFolder()) ++next;
        return {prev, next < dir.Count() ? next : -1};
    }
    const auto key = SpanKey(index);
    const auto at = std::lower_bound(FSpans.order.begin(), FSpans.order.end(), key,
                                     [&](int32_t i, const auto& k) { return SpanKey(i) < k; });
    return {at != FSpans.order.begin() ? *(at - 1) : -1, at + 1 < FSpans.order.end() ? *(at + 1) : -1};
}

// Where entry i's data ends (in the run of bytes of its group). Read from
// its local header when that is on the open volume; otherwise its fixed
// header and its data at least. An entry whose local header cannot be read
// there, or whose data would run past the end of the archive, covers no
// bytes: it fails by itself and must not take an honest neighbour along.
int64_t TZADirManager::SpanEnd(int32_t i, int32_t openVolume) {
    const TDirItem& item = CDir->GetItemPtr(i);
    const TSpanPlace place = Place(item);
    const int64_t start = std::max<int64_t>(item.LocalHeaderOffset(), 0);
    const int64_t size = std::clamp<int64_t>(item.CompressedSize(), 0, kMaxSpan);
    int64_t end = start;
    if (item.LocalHeaderOffset() < 0) {
        // Nowhere in the archive: no bytes.
    } else if (FSpans.single || EntryVolume(item) == openVolume) {
        TStream& in = *Stream();
        const int64_t saved = in.Position();
        TZAZipFileHeader local{};
        // A single file's size was taken when it was opened: asking again
        // would cost a system call for every entry.
        const int64_t total = FSpans.single && FSpans.total >= 0 ? FSpans.total : in.Size();
        if (start <= total - ZIP_LOCAL_HEADER_LEN) {
            in.SetPosition(start);
            if (in.Read(&local, ZIP_LOCAL_HEADER_LEN) == ZIP_LOCAL_HEADER_LEN &&
                (local.signature == ZIP_LOCAL_HEADER_SIG || local.signature == ZA_LOCAL_HEADER_SIG))
                end += ZIP_LOCAL_HEADER_LEN + static_cast<int64_t>(local.nameLength) + local.extraLength + size;
        }
        in.SetPosition(saved);
    } else {
        end += ZIP_LOCAL_HEADER_LEN + size;
    }
    end += place.shift;
    return FSpans.total >= 0 && end > FSpans.total ? place.shift + start : end;
}

bool TZADirManager::EntryOverlaps(int32_t index, int64_t start, int64_t end) {
    if (index < 0 || index >= CDir->Count()) return false;
    if (FSpans.count != CDir->Count()) SortSpans();
    const TDirItem& item = CDir->GetItemPtr(index);
    if (item.IsFolder()) return false;
    const auto [prev, next] = SpanNeighbours(index);
    const TSpanPlace place = Place(item);
    start += place.shift;
    end += place.shift;
    // Past the end: for its own check, the bytes its data can reach.
    if (FSpans.total >= 0 && end > FSpans.total)
        end = std::max(start, FSpans.single ? std::min(CentralDirOffset, FSpans.total) : FSpans.total);
    // Only the neighbours in position order in the same group can touch
    // it: the next entry must start at or after its end, and the one
    // before must end at or before its start (an entry at the same
    // position starts inside it either way).
    if (next >= 0) {
        const TDirItem& following = CDir->GetItemPtr(next);
        const TSpanPlace nextPlace = Place(following);
        if (nextPlace.group == place.group && nextPlace.shift + following.LocalHeaderOffset() < end) return true;
    }
    if (prev >= 0 && Place(CDir->GetItemPtr(prev)).group == place.group && SpanEnd(prev, EntryVolume(item)) > start)
        return true;
    return false;
}

}  // namespace za
