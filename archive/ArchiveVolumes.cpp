// Volumes of an archive: opening the right volume, and recognising a
// multi-volume archive when it is opened.
#include "archive/Archiver.h"
#include "archive/ZAExcept.h"
#include "platform/FileLayer.h"
#include "platform/Streams.h"

namespace za {

void TZABaseArchiver::OpenVolume(TZAVolumeNumberInfo& volume) {
    // Single-volume archives only: the archive file is every volume. Split
    // and spanned archives switch files here.
    if (!FCompressedStream) ReopenFileStream(FFileName);
    FVolumeNumberInfo.SetVolumeKind(volume.VolumeKind());
    if (volume.VolumeKind() == vnkCustom) FVolumeNumberInfo.SetVolumeNumber(volume.VolumeNumber());
    else if (volume.VolumeKind() == vnkLast) FVolumeNumberInfo.SetLastVolume(true);
    else if (volume.VolumeKind() == vnkFirst) FVolumeNumberInfo.SetFirstVolume(true);
}

bool TZABaseArchiver::InternalOpenNonSFXArchive() {
    // Multi-volume detection (split and spanned sets) belongs here; every
    // archive is opened as a single volume for now. The end record is looked
    // for with OpenCorruptedArchives off, so the answer is the real one.
    TZAVolumeNumberInfo request;
    request.SetLastVolume(true);
    const bool savedCorrupt = FOpenCorruptedArchives;
    FOpenCorruptedArchives = false;
    bool found = false;
    try {
        FDMHandle.reset();
        FVolumeNumberInfo.Init();
        OpenVolume(request);
        FDMHandle = std::make_unique<TZADirManager>(FCompressedStream, this, false);
        found = FDMHandle->HasCentralDirEnd();
    } catch (...) {
        FOpenCorruptedArchives = savedCorrupt;
        throw;
    }
    FOpenCorruptedArchives = savedCorrupt;
    return found;
}

bool TZABaseArchiver::InternalOpenSFXArchive() {
    // A self-extractor whose archive continues in split volumes is opened
    // from its last volume here; a self-contained one is a single file.
    return InternalOpenNonSFXArchive();
}

void TZABaseArchiver::DoOnRequestFirstVolume(std::u16string& volumeFileName, bool& cancel) {
    if (OnRequestFirstVolume) OnRequestFirstVolume(*this, volumeFileName, cancel);
    else cancel = !WFileExists(volumeFileName);
}

void TZABaseArchiver::DoOnRequestLastVolume(std::u16string& volumeFileName, bool& cancel) {
    if (OnRequestLastVolume) OnRequestLastVolume(*this, volumeFileName, cancel);
    else cancel = !WFileExists(volumeFileName);
}

void TZABaseArchiver::DoOnRequestMiddleVolume(int32_t volumeNumber, std::u16string& volumeFileName, bool& cancel) {
    if (OnRequestMiddleVolume) OnRequestMiddleVolume(*this, volumeNumber, volumeFileName, cancel);
    else cancel = !WFileExists(volumeFileName);
}

}  // namespace za
