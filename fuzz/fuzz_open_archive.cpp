// Opens arbitrary bytes as an archive and lists them: the end-record search,
// ZIP64 records, central headers and extra blocks, the stub check, the
// rebuild from local headers and the search must survive any input. Errors
// the engine reports are fine; crashes, leaks and undefined behaviour are not.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/Archiver.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"

namespace {

std::u16string ScratchFile() {
    static const std::u16string name = za::Utf8ToWide("/tmp/za-fuzz-" + std::to_string(getpid()) + ".zip");
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the settings; the rest is the file.
    const uint8_t settings = data[0];
    const std::u16string file = ScratchFile();
    {
        za::TMemoryStream bytes(std::vector<uint8_t>(data + 1, data + size));
        bytes.SaveToFile(file);
    }
    za::TZipArchiver arc(nullptr);
    arc.SetName(u"Fuzz");
    arc.SetFileName(file);
    arc.SetOpenCorruptedArchives((settings & 1) != 0);
    arc.Options().SetOEMFileNames((settings & 2) != 0);
    arc.Options().SetRecurse((settings & 4) != 0);
    try {
        arc.OpenArchive(za::fmOpenRead | za::fmShareDenyNone);
        za::TZAArchiveItem f;
        const char16_t* mask = (settings & 8) ? u"*a*b*c*" : u"*.*";
        int steps = 0;
        for (bool ok = arc.FindFirst(mask, f, 0x3F, u"*.tmp"); ok && steps < 100000; ok = arc.FindNext(f)) ++steps;
        (void)arc.Comment();
    } catch (const za::Exception&) {
    }
    arc.CloseArchive();
    return 0;
}
