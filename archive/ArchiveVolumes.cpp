// Volumes of an archive: switching the open volume, recognising a
// multi-volume archive when it is opened, and the volume requests with their
// defaults.
//
// Volume numbers are 0-based here and in the ZIP records, 1-based in file
// names and in everything shown to the user.
#include "archive/Archiver.h"
#include "archive/ZAExcept.h"
#include "platform/FileLayer.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"

namespace za {

namespace {

// Keeps OpenCorruptedArchives off while an open path looks for the end
// record, so that the search answers for real, and restores it on every way
// out.
class TCorruptedArchivesOff {
public:
    explicit TCorruptedArchivesOff(bool& flag) : flag_(flag), saved_(flag) { flag_ = false; }
    ~TCorruptedArchivesOff() { flag_ = saved_; }
    TCorruptedArchivesOff(const TCorruptedArchivesOff&) = delete;
    TCorruptedArchivesOff& operator=(const TCorruptedArchivesOff&) = delete;

private:
    bool& flag_;
    bool saved_;
};

constexpr TZAMsgDlgButtons kOkCancel = DlgButton(mbOK) | DlgButton(mbCancel);

// Number of the archive's last volume by the end record just found. A ZIP64
// writer may put the 0xFFFF marker into the 16-bit disk number of a
// single-file archive; the real number is then the ZIP64 locator's disk
// count - 1. Taking the marker itself for the number would make every such
// archive a spanned one. Without a locator the marker stands (above 0).
int64_t LastDiskNumber(TZADirManager& dm) {
    const uint16_t disk = dm.CentralDirEnd.diskNumber;
    if (disk != 0xFFFF) return disk;
    TZAZipCentralDirEnd record;
    int64_t endPos = -1;
    TStream* s = dm.Stream();
    if (!s || !dm.GetCentralDirEnd(record, endPos, dm.CentralDirEnd.signature) || endPos < 20) return disk;
    TZAZip64CentralDirEndLocator locator{};
    const int64_t saved = s->Position();
    s->SetPosition(endPos - 20);
    const bool read = s->Read(&locator, 20) == 20;
    s->SetPosition(saved);
    if (!read || locator.signature != ZIP64_LOCATOR_SIG) return disk;
    return static_cast<int64_t>(locator.totalNumberOfDisks) - 1;
}

}  // namespace

// ------------------------------------------------------------ volume switch

void TZABaseArchiver::OpenVolume(TZAVolumeNumberInfo& volume) {
    if (FSpanningMode == smNone || FileOpenMode == fmCreate) {
        // A single file is its own every volume. (A new archive is written
        // to one file: writing volumes is not supported.)
        if (!FCompressedStream) ReopenFileStream(FFileName);
        FVolumeNumberInfo.SetVolumeNumber(volume.VolumeNumber());
        FVolumeNumberInfo.SetVolumeKind(volume.VolumeKind());
        return;
    }
    if (FVolumeNumberInfo.IsEqualTo(volume)) return;

    // Asked again until the answer is an existing file or a cancel. The
    // defaults cancel a missing split volume; a spanned volume is asked for
    // as a disk until the user inserts it or gives up.
    for (;;) {
        std::u16string name = FFileName;
        bool cancel = false;
        if (volume.GetFirstVolume()) DoOnRequestFirstVolume(name, cancel);
        else if (volume.GetLastVolume()) DoOnRequestLastVolume(name, cancel);
        else DoOnRequestMiddleVolume(volume.VolumeNumber(), name, cancel);
        if (cancel) throw EZAException(45, this);
        // An empty answer for a split volume would leave the wrong volume
        // open, and every following read would meet foreign data: it counts
        // as a cancel.
        if (name.empty() && FSpanningMode == smSplitting) throw EZAException(45, this);
        if (name.empty() || !WFileExists(name)) continue;

        // The open volume is let go first: spanned disks all carry the same
        // file name, and a second handle on it could collide with the sharing
        // mode of the first. When the file cannot be opened no volume is open
        // any more (nor held by the directory manager), and the next request
        // opens one afresh.
        try {
            ReopenFileStream(name);
        } catch (...) {
            FVolumeNumberInfo.Init();
            if (FDMHandle && !FDMHandle->FIsCustomStream) FDMHandle->FCompressedStream = nullptr;
            throw;
        }
        FVolumeNumberInfo.SetVolumeNumber(volume.VolumeNumber());
        FVolumeNumberInfo.SetVolumeKind(volume.VolumeKind());
        return;
    }
}

// ---------------------------------------------------------------- detection

void TZABaseArchiver::DetectSpanning() {
    if (!FDMHandle) return;
    if (FDMHandle->CentralDirEnd.signature == 0) {
        // No end record at all: on a removable disk the wrong disk may be in
        // the drive.
        FSpanningMode = IsRemovableDrive(FFileName) ? smSpanning : smNone;
        return;
    }
    const int64_t lastDisk = LastDiskNumber(*FDMHandle);
    if (lastDisk <= 0) {
        FSpanningMode = smNone;
        return;
    }

    // Split when the volume before the last lies beside the file, under
    // either naming scheme; the scheme found is kept.
    FSpanningMode = smSplitting;
    auto volumeBeforeLastExists = [&] {
        if (lastDisk - 1 > INT32_MAX) return false;  // a number no volume name can carry
        std::u16string name = FFileName;
        MakeDefaultVolumeName(name, static_cast<int32_t>(lastDisk - 1), false);
        return WFileExists(name);
    };
    if (volumeBeforeLastExists()) return;
    FSpanningOptions->SetAdvancedNaming(!FSpanningOptions->AdvancedNaming());
    if (volumeBeforeLastExists()) return;
    FSpanningOptions->SetAdvancedNaming(!FSpanningOptions->AdvancedNaming());

    // No neighbours: a self-extractor stays a single file; anything else is
    // the last disk of a spanned set.
    FSpanningMode = WideLowerCase(FFileName).find(u".exe") != std::u16string::npos ? smNone : smSpanning;
}

// ---------------------------------------------------------------- open paths

bool TZABaseArchiver::InternalOpenNonSFXArchive() {
    TCorruptedArchivesOff off(FOpenCorruptedArchives);
    TZAVolumeNumberInfo request;
    request.SetLastVolume(true);
    // One pass on a fixed drive. On a removable disk that holds no end
    // record (the wrong disk, or no such file) the last disk is asked for
    // again until it is found or the request is cancelled (error 45).
    bool found;
    do {
        FDMHandle.reset();
        FVolumeNumberInfo.Init();
        if (!WFileExists(FFileName) && IsRemovableDrive(FFileName)) FSpanningMode = smSpanning;
        OpenVolume(request);
        FDMHandle = std::make_unique<TZADirManager>(FCompressedStream, this, false);
        found = FDMHandle->HasCentralDirEnd();
        DetectSpanning();
    } while (!found && FSpanningMode != smNone);
    return found;
}

bool TZABaseArchiver::InternalOpenSFXArchive() {
    {
        TCorruptedArchivesOff off(FOpenCorruptedArchives);
        TZAVolumeNumberInfo request;
        request.SetLastVolume(true);
        OpenVolume(request);  // the self-extractor itself
        FDMHandle = std::make_unique<TZADirManager>(FCompressedStream, this, false);
        if (FDMHandle->HasCentralDirEnd()) {
            DetectSpanning();
            return true;
        }
        // No end record behind the program: it is the first volume of a
        // split set whose last volume is PACK.ZIP beside it.
        FDMHandle.reset();
        FSpanningMode = smSplitting;
        std::u16string last = FFileName;
        MakeDefaultVolumeName(last, -1, false);
        if (WFileExists(last)) {
            FVolumeNumberInfo.Init();
            OpenVolume(request);
        }
        FSpanningMode = smNone;
    }
    // Then as a plain archive, on the stream open now.
    return InternalOpenNonSFXArchive();
}

// ----------------------------------------------------------- volume requests

void TZABaseArchiver::DoOnRequestFirstVolume(std::u16string& volumeFileName, bool& cancel) {
    const std::u16string start = volumeFileName;
    MakeDefaultVolumeName(volumeFileName, 0, !OnRequestFirstVolume);
    cancel = false;
    if (OnRequestFirstVolume) {
        OnRequestFirstVolume(*this, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        cancel = PromptService().ConfirmDialog(u"Please insert the first disk", kOkCancel) != mrOk;
        // The inserted disk decides the naming scheme.
        volumeFileName = start;
        MakeDefaultVolumeName(volumeFileName, 0, true);
    } else {
        cancel = !WFileExists(volumeFileName) && FileOpenMode != fmCreate;
    }
}

void TZABaseArchiver::DoOnRequestLastVolume(std::u16string& volumeFileName, bool& cancel) {
    MakeDefaultVolumeName(volumeFileName, -1, true);
    cancel = false;
    if (OnRequestLastVolume) {
        OnRequestLastVolume(*this, volumeFileName, cancel);
        return;
    }
    if (FSpanningMode != smSpanning) {
        cancel = !WFileExists(volumeFileName);
        return;
    }
    // Asked at least once even when the file is there: the disk in the drive
    // may be the wrong one of the set.
    std::u16string text = u"Please insert the last disk";
    for (;;) {
        if (PromptService().ConfirmDialog(text, kOkCancel) != mrOk) {
            cancel = true;
            return;
        }
        if (WFileExists(volumeFileName)) return;
        text = ZAFormat(u"File '%s' not found on inserted disk. Please insert last disk with required file",
                        {volumeFileName});
    }
}

void TZABaseArchiver::DoOnRequestMiddleVolume(int32_t volumeNumber, std::u16string& volumeFileName, bool& cancel) {
    const std::u16string start = volumeFileName;
    const int64_t shownNumber = static_cast<int64_t>(volumeNumber) + 1;
    MakeDefaultVolumeName(volumeFileName, volumeNumber, !OnRequestMiddleVolume);
    cancel = false;
    if (OnRequestMiddleVolume) {
        OnRequestMiddleVolume(*this, static_cast<int32_t>(shownNumber), volumeFileName, cancel);
        return;
    }
    if (FSpanningMode == smSpanning) {
        cancel = PromptService().ConfirmDialog(ZAFormat(u"Please insert disk #%d", {shownNumber}), kOkCancel) != mrOk;
    } else {
        cancel = !WFileExists(volumeFileName);
    }
    volumeFileName = start;
    MakeDefaultVolumeName(volumeFileName, volumeNumber, true);
}

}  // namespace za
