// Which volume of a multi-volume archive is meant, and how an archive is
// split over volumes.
#pragma once

#include <cstdint>
#include <string>

namespace za {

enum TZASpanningMode : uint8_t { smNone = 0, smSpanning = 1, smSplitting = 2 };

enum TZAVolumeNumberKind : uint8_t { vnkFirst = 0, vnkLast = 1, vnkCustom = 2, vnkUnknown = 3 };

/// Names one volume, by 0-based number or by role (first, last).
class TZAVolumeNumberInfo {
public:
    TZAVolumeNumberInfo() { Init(); }
    void Init() {
        FVolumeKind = vnkUnknown;
        FVolumeNumber = -1;
        FLastVolumeNumber = -1;
    }
    bool GetFirstVolume() const { return FVolumeNumber == 0; }
    void SetFirstVolume(bool value) {
        if (value) {
            FVolumeNumber = 0;
            FVolumeKind = vnkFirst;
        }
    }
    bool GetLastVolume() const {
        if (FLastVolumeNumber == -1) return FVolumeKind == vnkLast;
        return FVolumeNumber == FLastVolumeNumber;
    }
    void SetLastVolume(bool value) {
        if (value) {
            FVolumeNumber = FLastVolumeNumber;
            FVolumeKind = vnkLast;
        }
    }
    int32_t VolumeNumber() const { return FVolumeNumber; }
    void SetVolumeNumber(int32_t n) {
        FVolumeKind = vnkCustom;
        FVolumeNumber = n;
    }
    int32_t LastVolumeNumber() const { return FLastVolumeNumber; }
    void SetLastVolumeNumber(int32_t n) { FLastVolumeNumber = n; }
    TZAVolumeNumberKind VolumeKind() const { return FVolumeKind; }
    void SetVolumeKind(TZAVolumeNumberKind kind) { FVolumeKind = kind; }

    bool IsEqualTo(const TZAVolumeNumberInfo& other) const {
        if (GetLastVolume()) return other.GetLastVolume();
        if (GetFirstVolume()) return other.GetFirstVolume();
        if (FVolumeNumber < 0) return FVolumeKind == other.FVolumeKind;
        return FVolumeNumber == other.FVolumeNumber;
    }

private:
    TZAVolumeNumberKind FVolumeKind;
    int32_t FVolumeNumber;
    int32_t FLastVolumeNumber;
};

enum TZAVolumeSize : uint8_t {
    vsAutoDetect = 0,
    vsCustom = 1,
    vs1_44MB = 2,
    vs100MB = 3,
    vs200MB = 4,
    vs250MB = 5,
    vs600MB = 6,
    vs650MB = 7,
    vs700MB = 8,
    vs4700MB = 9
};

/// How an archive is split over volumes (the size settings matter only when
/// archives are written).
class TZASpanningOptions {
public:
    bool AdvancedNaming() const { return FAdvancedNaming; }
    void SetAdvancedNaming(bool v) { FAdvancedNaming = v; }
    int64_t FirstVolumeSize() const { return FFirstVolumeSize; }
    void SetFirstVolumeSize(int64_t v) { FFirstVolumeSize = v; }
    TZAVolumeSize VolumeSize() const { return FVolumeSize; }
    void SetVolumeSize(TZAVolumeSize v) { FVolumeSize = v; }
    int64_t CustomVolumeSize() const { return FCustomVolumeSize; }
    /// Values below 65536 are raised to 65536.
    void SetCustomVolumeSize(int64_t v) { FCustomVolumeSize = v < 65536 ? 65536 : v; }
    bool SaveDirToFirstVolume() const { return FSaveDirToFirstVolume; }

    void Assign(const TZASpanningOptions& source) { *this = source; }

    /// Size limit in bytes of the volume the record names; -1 = no limit.
    int64_t GetVolumeSize(const TZAVolumeNumberInfo& volume) const {
        if (volume.GetFirstVolume() && FFirstVolumeSize > 0) return FFirstVolumeSize;
        switch (FVolumeSize) {
            case vsAutoDetect: return -1;
            case vsCustom: return FCustomVolumeSize;
            case vs1_44MB: return 1457664;
            case vs100MB: return 104857600;
            case vs200MB: return 209715200;
            case vs250MB: return 262144000;
            case vs600MB: return 629145600;
            case vs650MB: return 681574400;
            case vs700MB: return 734003200;
            case vs4700MB: return 4928307200LL;
        }
        return -1;
    }

private:
    bool FAdvancedNaming = false;
    int64_t FFirstVolumeSize = 0;
    TZAVolumeSize FVolumeSize = vsAutoDetect;
    int64_t FCustomVolumeSize = 0;
    bool FSaveDirToFirstVolume = false;
};

/// True when the drive of the name is "A:" or "B:" (any letter case). Names
/// have no drive letters outside Windows: false there.
bool IsFloppyDrive(const std::u16string& fileName);
/// True for a floppy drive or a drive the system reports as removable
/// (always false outside Windows).
bool IsRemovableDrive(const std::u16string& fileName);

}  // namespace za
