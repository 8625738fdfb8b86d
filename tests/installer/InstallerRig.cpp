/*
 * Helpers for the installer tests: the build's payload loaded once, a small ZIP central-directory
 * reader for looking inside payloads and packages, listings of what an install left on disk, a
 * builder of a small payload shaped like the real one, and the rig that wires the in-memory
 * platform to a temporary desktop and documents folder. Construct the rig, then call Create, then
 * ClickRun. The payload reaches the installer only through the resource table filled in the
 * constructor.
 */
#include "InstallerRig.h"

#include <algorithm>
#include <stdexcept>

#include "platform/ui/Shell.h"

namespace zt {

const Bytes& RealPayload() {
    // Runs once; if the lambda throws, the static stays uninitialized and the next call tries
    // again, so every test that needs the real payload fails on its own.
    static const Bytes payload = [] {
#ifndef ZA_PAYLOAD_ZIP
        throw std::runtime_error("built without the data package");
#else
        std::string path = ZA_PAYLOAD_ZIP;
#ifdef _WIN32
        // The build runs on the Linux host; Wine maps its root to Z:.
        if (!path.empty() && path[0] == '/') {
            // Example: /tmp/pkg/data.zip becomes Z:\tmp\pkg\data.zip.
            std::replace(path.begin(), path.end(), '/', '\\');
            path = "Z:" + path;
        }
#endif
        return ReadFile(PathFromU8(path));
#endif
    }();
    return payload;
}

namespace {

struct CentralEntry {
    std::string name;
    uint16_t method;
    uint32_t compSize;
    uint32_t localOffset;
};

std::vector<CentralEntry> CentralDirectory(const Bytes& zip) {
    if (zip.size() < kEndRecordLen) throw std::runtime_error("not a ZIP archive");
    size_t end = zip.size() - kEndRecordLen;
    // Scans backwards from the last place the end record could start, so a trailing archive
    // comment is skipped.
    while (GetU32(zip, end) != kEndRecordSig) {
        if (end == 0) throw std::runtime_error("no end record");
        --end;
    }
    // In the ZIP end record, offset 10 holds the total entry count and offset 16 the start of the
    // central directory.
    const uint16_t count = GetU16(zip, end + 10);
    size_t pos = GetU32(zip, end + 16);
    std::vector<CentralEntry> entries;
    for (uint16_t i = 0; i < count; ++i) {
        if (GetU32(zip, pos) != kCentralHeaderSig) throw std::runtime_error("bad central header");
        const uint16_t nameLen = GetU16(zip, pos + 28), extraLen = GetU16(zip, pos + 30),
                       commentLen = GetU16(zip, pos + 32);
        if (pos + kCentralHeaderLen + nameLen > zip.size()) throw std::runtime_error("central header cut");
        entries.push_back(
            {std::string(zip.begin() + pos + kCentralHeaderLen, zip.begin() + pos + kCentralHeaderLen + nameLen),
             GetU16(zip, pos + 10), GetU32(zip, pos + 20), GetU32(zip, pos + 42)});
        // The next record starts after the fixed header and all three variable-length fields.
        pos += kCentralHeaderLen + nameLen + extraLen + commentLen;
    }
    return entries;
}

}  // namespace

std::vector<std::string> ZipEntryNames(const Bytes& zip) {
    std::vector<std::string> names;
    for (const CentralEntry& e : CentralDirectory(zip)) names.push_back(e.name);
    return names;
}

Bytes ZipEntryData(const Bytes& zip, std::string_view name) {
    for (const CentralEntry& e : CentralDirectory(zip)) {
        // The first exact match wins, even if a name appears twice.
        if (e.name != name) continue;
        const size_t local = e.localOffset;
        // The local header's own name and extra lengths (offsets 26 and 28) are used, as they may
        // differ from the central ones; a header at 100 with lengths 12 and 4 puts the data at 116
        // + kLocalHeaderLen.
        const size_t data = local + kLocalHeaderLen + GetU16(zip, local + 26) + GetU16(zip, local + 28);
        if (data + e.compSize > zip.size()) throw std::runtime_error("entry data cut");
        Bytes raw(zip.begin() + data, zip.begin() + data + e.compSize);
        // Method 8 is deflate; any other method is returned as stored bytes.
        return e.method == 8 ? InflateRaw(raw) : raw;
    }
    throw std::runtime_error("no entry " + std::string(name));
}

// On POSIX, u"/tmp/r\\Desktop\\a.txt" becomes /tmp/r/Desktop/a.txt; on Windows each UTF-16 unit
// becomes one wchar_t.
fs::path P(const std::u16string& path) {
#ifdef _WIN32
    return fs::path(std::wstring(path.begin(), path.end()));
#else
    std::string s = U8(path);
    std::replace(s.begin(), s.end(), '\\', '/');
    return PathFromU8(s);
#endif
}

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    // A missing folder gives an empty list, so tests can check that nothing was written there.
    if (!fs::is_directory(dir)) return names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(U8(e.path().filename().u16string()));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ZipFilesBelow(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = U8(e.path().filename().u16string());
        // Only ASCII letters are lowered, enough to match .ZIP or .Zip; folders with such names
        // are listed too.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".zip") == 0)
            found.push_back(U8(e.path().u16string()));
    }
    return found;
}

Bytes SmallPayload::Build() const {
    // A garbage name wins over an empty one; an empty package is still a valid archive, just with
    // no entries.
    auto package = [&](const std::string& name, std::vector<std::pair<std::string, std::string>> files) {
        if (std::find(garbagePackages.begin(), garbagePackages.end(), name) != garbagePackages.end())
            return ToBytes("This is no archive, only text where a package should be.");
        ZipBuilder zb;
        if (std::find(emptyPackages.begin(), emptyPackages.end(), name) == emptyPackages.end())
            for (auto& [n, content] : files) zb.AddFile(n, content, 8);
        return zb.Build();
    };
    // Top-level entries carry a Unicode name extra field in both headers, unlike the files inside
    // packages.
    auto add = [](ZipBuilder& zb, const std::string& name, const Bytes& data) {
        EntryDef e;
        e.name = name;
        e.data = data;
        e.method = 8;
        e.localExtra = e.centralExtra = UnicodeNameExtra(U16(name));
        zb.Add(std::move(e));
    };
    ZipBuilder top;
    add(top, exeName, ToBytes(std::string(4096, 'M') + "program stand-in"));
    add(top, "Kezikonyv.html", ToBytes("<html><body>Kézikönyv</body></html>"));
    add(top, "Kezikonyv_elemei.zip",
        package("Kezikonyv_elemei.zip", {{"image001.png", "png picture"}, {"image002.jpg", "jpeg picture"}}));
    if (documents)
        add(top, "Dokumentumok.zip",
            package("Dokumentumok.zip", {{"Felhivas.pdf", "call for grants"}, {"Melleklet.doc", "annex"}}));
    add(top, "Adatlap.zip",
        package("Adatlap.zip", {{"FORM-1-10028.pal", "pal"}, {"FORM-1-10028.dm", "dm"}, {"FORM-1-10028.xta", "xta"}}));
    add(top, "PyLib.zip", package("PyLib.zip", {{"python25.dll", "dll"}, {"site.pyc", "pyc"}, {"20100315", ""}}));
    if (masterData) add(top, "Torzs.zip", package("Torzs.zip", {{"T0001.xta", "table 1"}, {"T0002.xta", "table 2"}}));
    if (font) add(top, fontName, ToBytes("font bytes"));
    add(top, "QOR47LM.html", ToBytes("<html>call</html>"));
    return top.Build();
}

// The shell's special folders point at real folders under the temporary root, so anything
// installed to the desktop or documents lands there.
InstallerRig::InstallerRig(const Bytes& payload) {
    desktop = root.u16("Desktop");
    documents = root.u16("Documents");
    fs::create_directories(root.path() / "Desktop");
    fs::create_directories(root.path() / "Documents");
    mem.app.SetTitle(velmaro::kAppTitle);
    mem.app.initialFolder = root.u16();
    mem.shell.specialFolders[za::ui::kCsidlDesktopDirectory] = desktop;
    mem.shell.specialFolders[za::ui::kCsidlPersonal] = documents;
    mem.resources.rcdata[velmaro::kPayloadResourceId] = payload;
}

velmaro::TfrmMain& InstallerRig::Create() {
    // Replacing main destroys any earlier window; construction runs FormCreate, which reads the
    // registry and picks the mode.
    main = std::make_unique<velmaro::TfrmMain>(mem.platform);
    return *main;
}

velmaro::TfrmMain& InstallerRig::InstallBelow(const std::u16string& folder) {
    Create();
    // Set after Create, overriding the start folder FormCreate chose.
    main->Dir->SetDirectory(folder);
    ClickRun();
    return *main;
}

void InstallerRig::ClickRun() { main->btnRun->Click(); }

std::vector<std::u16string> InstallerRig::MessageTexts() const {
    std::vector<std::u16string> texts;
    for (const auto& m : mem.app.messages) texts.push_back(m.text);
    return texts;
}

}  // namespace zt
