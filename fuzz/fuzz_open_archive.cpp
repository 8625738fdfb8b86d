// Opens arbitrary bytes as an archive and lists them: the end-record search,
// ZIP64 records, central headers and extra blocks, the stub check, the
// rebuild from local headers and the search must survive any input. Errors
// the engine reports are fine; crashes, leaks and undefined behaviour are not.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "archive/Archiver.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the settings; the rest is the archive, opened
    // from memory.
    const uint8_t settings = data[0];
    za::TMemoryStream bytes(std::vector<uint8_t>(data + 1, data + size));
    za::TZipArchiver arc(nullptr);
    arc.SetName(u"Fuzz");
    arc.SetOpenCorruptedArchives((settings & 1) != 0);
    arc.Options().SetOEMFileNames((settings & 2) != 0);
    arc.Options().SetRecurse((settings & 4) != 0);
    try {
        arc.OpenArchive(bytes);
        za::TZAArchiveItem f;
        const char16_t* mask = (settings & 8) ? u"*a*b*c*" : u"*.*";
        int steps = 0;
        for (bool ok = arc.FindFirst(mask, f, 0x3F, u"*.tmp"); ok && steps < 100000; ok = arc.FindNext(f)) ++steps;
        (void)arc.Comment();
    } catch (const za::Exception&) {}
    arc.CloseArchive();
    return 0;
}
