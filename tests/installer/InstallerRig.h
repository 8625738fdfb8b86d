// Test rig for the installer: the in-memory platform with a desktop and a
// documents folder in a temporary folder, the payload as RCDATA 1, the
// engine's prompts scripted, and helpers to look at what an install left.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installer/Main.h"
#include "installer/Texts.h"
#include "support/ScriptedPrompts.h"
#include "support/ZipBuilder.h"
#include "support/ui/MemPlatform.h"

namespace zt {

namespace fs = std::filesystem;

/// The data package the build made (the real payload).
const Bytes& RealPayload();

/// The data of a top-level entry of a ZIP archive, read by the test's own
/// small reader (stored or deflated entries, no ZIP64). Throws
/// std::runtime_error when there is no such entry.
Bytes ZipEntryData(const Bytes& zip, std::string_view name);
/// The entry names of a ZIP archive's central directory, in order.
std::vector<std::string> ZipEntryNames(const Bytes& zip);

/// A path the installer formed ('\' joined; on POSIX with '/' inside) as a
/// filesystem path.
fs::path P(const std::u16string& path);
/// Names of the regular files directly in a folder, sorted.
std::vector<std::string> FilesIn(const fs::path& dir);
/// Every file below a folder whose name ends in ".zip" (any case).
std::vector<std::string> ZipFilesBelow(const fs::path& dir);

/// A small payload of the same shape as the real one, for variants.
struct SmallPayload {
    bool documents = false;  ///< add "Dokumentumok.zip"
    bool font = true;
    bool masterData = true;  ///< "Torzs.zip"
    std::string exeName = "Velmaro.exe";
    std::string fontName = "IDAutomationHC39M_Free.ttf";
    /// Top-level entries whose bytes are not a ZIP archive at all.
    std::vector<std::string> garbagePackages = {};
    /// Top-level packages with no entry.
    std::vector<std::string> emptyPackages = {};
    Bytes Build() const;
};

class InstallerRig {
public:
    explicit InstallerRig(const Bytes& payload);

    /// Creates the main window (FormCreate runs).
    velmaro::TfrmMain& Create();
    /// Creates the window, opens `folder` in the folder list, and clicks
    /// "Telepítés indítása".
    velmaro::TfrmMain& InstallBelow(const std::u16string& folder);
    /// Clicks "Telepítés indítása" of the window created before.
    void ClickRun();

    std::vector<std::u16string> MessageTexts() const;

    TempDir root;
    std::u16string desktop;    // root/Desktop
    std::u16string documents;  // root/Documents
    ui::MemPlatform mem;
    ScriptedPrompts prompts;
    std::unique_ptr<velmaro::TfrmMain> main;
};

}  // namespace zt
