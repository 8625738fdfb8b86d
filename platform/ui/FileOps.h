// Every file operation of the installer's own logic goes through this one
// service (the archive engine keeps its own file layer). Paths are UTF-16,
// joined with '\'. The Win32 body calls the system; the test body works on a
// temporary folder and can make operations fail as a full disk, a write
// error or a file held open by a running program would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Streams.h"

namespace za::ui {

class TFileOps {
public:
    virtual ~TFileOps() = default;
    /// True when a file (not a folder) of that name exists.
    virtual bool FileExists(const std::u16string& path) = 0;
    /// True when a folder of that name exists.
    virtual bool DirectoryExists(const std::u16string& path) = 0;
    /// Creates the folder and every missing folder above it. True when the
    /// folder exists afterwards.
    virtual bool ForceDirectories(const std::u16string& path) = 0;
    /// Deletes a file. True on success.
    virtual bool RemoveFile(const std::u16string& path) = 0;
    /// Creates (replaces) a file for writing, shared with nobody. Raises the
    /// platform's file-creation error when it cannot; writes raise
    /// EWriteError when the data does not fit.
    virtual std::unique_ptr<za::TStream> CreateFileStream(const std::u16string& path) = 0;
    /// Copies a file; with failIfExists false an existing target is
    /// replaced. True on success; a copy that fails leaves no partial target.
    virtual bool CopyFileTo(const std::u16string& source, const std::u16string& target, bool failIfExists) = 0;
    /// Renames (moves) a file. Fails, changing nothing, when the target
    /// exists. True on success.
    virtual bool MoveFileTo(const std::u16string& source, const std::u16string& target) = 0;
    /// Sets the attributes of a file or folder to exactly this value (the
    /// faXxx bits of platform/FileLayer.h; faDirectory is ignored). True on
    /// success.
    virtual bool SetAttributes(const std::u16string& path, uint32_t attributes) = 0;
    /// True when the existing file cannot be opened for writing because
    /// another process holds it (a sharing or access failure, which is what
    /// the system reports for the file of a running program). False when the
    /// file is missing or can be written.
    virtual bool IsFileInUse(const std::u16string& path) = 0;
};

}  // namespace za::ui
