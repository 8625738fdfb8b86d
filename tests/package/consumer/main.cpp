// A program built against the installed package: the public headers must be
// complete on their own, and the libraries must link without the source tree.
#include <cstdio>
#include <string>

#include "archive/Archiver.h"
#include "archive/ZAExcept.h"
#include "platform/Streams.h"
#include "platform/TextServices.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: za_consumer FOLDER\n");
        return 2;
    }
    try {
        const std::u16string name = za::Utf8ToWide(argv[1]) + u"/consumer.bin";
        {
            za::TFileStream out(name, za::fmCreate);
            out.WriteBuffer("package", 7);
        }
        za::TMemoryStream in;
        in.LoadFromFile(name);
        if (in.Size() != 7) {
            std::fprintf(stderr, "read back %lld bytes\n", static_cast<long long>(in.Size()));
            return 1;
        }
        const za::EZAException e(19, nullptr);
        if (e.NativeError != 19 || e.Message().empty()) {
            std::fprintf(stderr, "engine exception not composed\n");
            return 1;
        }
        std::printf("consumer ok: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "consumer failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
