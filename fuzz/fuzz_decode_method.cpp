// Feeds raw bytes to our own method decoders (Shrink, Reduce, Implode,
// Deflate64, PPMd, LZMA, bzip2 on this thread or two blocks at once). The first bytes
// choose the decoder, its method and flags, the
// declared size and the sizes of the input and output pieces; the rest is
// the method data. Errors are fine; reading or writing outside the buffers,
// more output than the room or the declared size, and work out of
// proportion to the input and output are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "archive/MethodDecoder.h"

namespace {

constexpr size_t kSettingsBytes = 6;

// The low two bits choose the decoder; bits 2 and 3 the Reduce factor,
// Implode or (both set) Deflate64 after 2, and after 3: PPMd, bzip2, bzip2
// two blocks at once, LZMA.
std::unique_ptr<za::TZAMethodDecoder> Pick(uint8_t choice, uint16_t& method, bool& threads) {
    threads = false;
    switch (choice % 4) {
        case 0: method = 1; return za::CreateShrinkDecoder();
        case 1: method = static_cast<uint16_t>(2 + (choice >> 2) % 4); return za::CreateReduceDecoder();
        case 2:
            if ((choice >> 2) % 4 == 3) {
                method = 9;
                return za::CreateDeflate64Decoder();
            }
            method = 6;
            return za::CreateImplodeDecoder();
        default:
            switch ((choice >> 2) % 4) {
                case 0: method = 98; return za::CreatePpmdDecoder();
                case 3: method = 14; return za::CreateLzmaDecoder();
                default:
                    method = 12;
                    threads = (choice >> 2) % 4 == 2;
                    return za::CreateBzip2Decoder();
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSettingsBytes) return 0;
    za::TZAMethodParams params;
    bool threads = false;
    std::unique_ptr<za::TZAMethodDecoder> decoder = Pick(data[0], params.method, threads);
    static const za::TZAThreadFactory factory;
    if (threads) params.threads = &factory;
    if (!decoder) return 0;
    params.flags = data[1];
    // Up to 1 MiB of declared output, in steps of 16 bytes.
    params.uncompressedSize = static_cast<int64_t>(data[2] | (data[3] << 8)) * 16 + (data[0] >> 4);
    params.compressedSize = static_cast<int64_t>(size - kSettingsBytes);
    params.memoryLimit = 16u << 20;
    const size_t inPiece = data[4] % 64 == 0 ? 4096 : data[4] % 64;
    const uint32_t outPiece = data[5] % 64 == 0 ? 4096 : data[5] % 64;
    if (!decoder->Start(params)) return 0;
    const uint8_t* in = data + kSettingsBytes;
    const size_t inSize = size - kSettingsBytes;
    std::vector<uint8_t> out(outPiece);
    size_t given = 0;
    int64_t total = 0;
    for (int idle = 0; idle < 3;) {
        if (decoder->AvailIn() == 0 && given < inSize) {
            const size_t n = inSize - given < inPiece ? inSize - given : inPiece;
            decoder->SetInput(in + given, static_cast<uint32_t>(n));
            given += n;
        }
        // bzip2 and Deflate64 end at their end marks, not at the declared
        // size: as the entry decoder does, they are asked for one byte more
        // at most, and more fails them. The other methods stop at the
        // declared size themselves.
        const bool endsAtMark = params.method == 12 || params.method == 9;
        uint32_t room = outPiece;
        if (endsAtMark && params.uncompressedSize - total + 1 < room)
            room = static_cast<uint32_t>(params.uncompressedSize - total + 1);
        uint32_t produced = 0;
        const za::TZADecodeResult r = decoder->Decode(out.data(), room, produced);
        if (produced > room) std::abort();
        total += produced;
        if (total > params.uncompressedSize) {
            if (endsAtMark) break;
            std::abort();
        }
        if (r != za::TZADecodeResult::drOk) break;
        idle = (produced == 0 && given == inSize && decoder->AvailIn() == 0) ? idle + 1 : 0;
    }
    return 0;
}
