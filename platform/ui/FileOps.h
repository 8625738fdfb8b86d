// File operations of the installer beyond the wide file layer
// (platform/FileLayer.h, which covers existence, folder creation and
// deletion). Paths are UTF-16, joined with '\'.
#pragma once

#include <cstdint>
#include <string>

namespace za::ui {

class TFileOps {
public:
    virtual ~TFileOps() = default;
    /// Copies a file; with failIfExists false an existing target is
    /// replaced. True on success.
    virtual bool CopyFileTo(const std::u16string& source, const std::u16string& target, bool failIfExists) = 0;
    /// Renames (moves) a file. Fails, changing nothing, when the target
    /// exists. True on success.
    virtual bool MoveFileTo(const std::u16string& source, const std::u16string& target) = 0;
    /// Sets the attributes of a file or folder to exactly this value (the
    /// faXxx bits of platform/FileLayer.h; faDirectory is ignored). True on
    /// success.
    virtual bool SetAttributes(const std::u16string& path, uint32_t attributes) = 0;
};

}  // namespace za::ui
