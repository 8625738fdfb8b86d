// The decoders of Zstandard (93) and xz (95) data,
// each over its system library, decoding straight from the entry decoder's
// input block into its output buffer. A build without a library has no
// decoder for its methods.
#include <algorithm>
#include <climits>
#include <cstring>

#include "archive/MethodDecoder.h"

#ifdef ZA_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef ZA_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace za {

namespace {

#ifdef ZA_HAVE_LZMA
TZADecodeResult FromLzma(lzma_ret r) {
    switch (r) {
        case LZMA_OK:
        case LZMA_BUF_ERROR: return TZADecodeResult::drOk;  // no progress possible: the input is used up
        case LZMA_STREAM_END: return TZADecodeResult::drStreamEnd;
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR: return TZADecodeResult::drMemoryLimit;
        default: return TZADecodeResult::drDataError;
    }
}

// liblzma's stream decoder: the input and output handling.
class TLzmaBase : public TZAMethodDecoder {
public:
    ~TLzmaBase() override { lzma_end(&FS); }

    void SetInput(const uint8_t* data, uint32_t count) override {
        FS.next_in = data;
        FS.avail_in = count;
    }

    uint32_t AvailIn() const override { return static_cast<uint32_t>(FS.avail_in); }

    // The dictionary is sized for each entry: nothing of it is kept.
    void Release() override { Reset(); }

protected:
    bool Reset() {
        lzma_end(&FS);
        FS = LZMA_STREAM_INIT;
        FEnded = false;
        return true;
    }

    TZADecodeResult Run(uint8_t* out, uint32_t capacity, uint32_t& produced) {
        produced = 0;
        if (FEnded) return TZADecodeResult::drStreamEnd;
        FS.next_out = out;
        FS.avail_out = capacity;
        const lzma_ret r = lzma_code(&FS, LZMA_RUN);
        produced = capacity - static_cast<uint32_t>(FS.avail_out);
        FEnded = r == LZMA_STREAM_END;
        return FromLzma(r);
    }

    lzma_stream FS = LZMA_STREAM_INIT;
    bool FEnded = false;
};

// xz: one stream with its own checks; the library refuses a stream whose
// filters ask for more memory than the limit before allocating.
class TXzDecoder final : public TLzmaBase {
public:
    bool Start(const TZAMethodParams& params) override {
        Reset();
        return lzma_stream_decoder(&FS, params.memoryLimit, 0) == LZMA_OK;
    }

    TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) override {
        return Run(out, capacity, produced);
    }

    const char* Name() const override { return "XZ"; }
};
#endif

#ifdef ZA_HAVE_ZSTD
// Zstandard: one or more frames (skippable frames too); bytes after the last
// frame that start no frame are not read. The window a frame asks for is
// checked against the limit before it is allocated.
class TZstdDecoder final : public TZAMethodDecoder {
public:
    ~TZstdDecoder() override { ZSTD_freeDCtx(FD); }

    bool Start(const TZAMethodParams& params) override {
        if (!FD) FD = ZSTD_createDCtx();
        if (!FD) return false;
        ZSTD_DCtx_reset(FD, ZSTD_reset_session_and_parameters);
        const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
        int log = bounds.lowerBound;
        while (log < bounds.upperBound && (uint64_t{1} << (log + 1)) <= params.memoryLimit) ++log;
        FIn = {nullptr, 0, 0};
        FFrameDone = FEnded = false;
        return !ZSTD_isError(ZSTD_DCtx_setParameter(FD, ZSTD_d_windowLogMax, log));
    }

    void SetInput(const uint8_t* data, uint32_t count) override { FIn = {data, count, 0}; }

    uint32_t AvailIn() const override { return static_cast<uint32_t>(FIn.size - FIn.pos); }

    TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) override {
        ZSTD_outBuffer o{out, capacity, 0};
        produced = 0;
        // A call stops at the end of a frame; the next frame goes on in the
        // same output.
        for (;;) {
            if (FFrameDone && FIn.pos < FIn.size && !StartsFrame()) FEnded = true;
            if (FEnded) return TZADecodeResult::drStreamEnd;
            const size_t before = o.pos + FIn.pos;
            const size_t r = ZSTD_decompressStream(FD, &o, &FIn);
            produced = static_cast<uint32_t>(o.pos);
            if (ZSTD_isError(r))
                return ZSTD_getErrorCode(r) == ZSTD_error_frameParameter_windowTooLarge ? TZADecodeResult::drMemoryLimit
                                                                                        : TZADecodeResult::drDataError;
            FFrameDone = r == 0;
            if (o.pos == o.size || FIn.pos == FIn.size || o.pos + FIn.pos == before) return TZADecodeResult::drOk;
        }
    }

    const char* Name() const override { return "Zstd"; }

    // A window of a megabyte or more is not kept for the next entry.
    void Release() override {
        if (FD && ZSTD_sizeof_DCtx(FD) >= (1u << 20)) {
            ZSTD_freeDCtx(FD);
            FD = nullptr;
        }
    }

private:
    // The next input starts a frame or a skippable frame.
    bool StartsFrame() const {
        if (FIn.size - FIn.pos < 4) return false;
        uint32_t magic = 0;
        std::memcpy(&magic, static_cast<const uint8_t*>(FIn.src) + FIn.pos, 4);
        return magic == ZSTD_MAGICNUMBER || (magic & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
    }

    ZSTD_DCtx* FD = nullptr;
    ZSTD_inBuffer FIn{nullptr, 0, 0};
    bool FFrameDone = false;  // the last call ended a frame
    bool FEnded = false;      // what follows the last frame is not read
};
#endif

}  // namespace

std::unique_ptr<TZAMethodDecoder> CreateXzDecoder() {
#ifdef ZA_HAVE_LZMA
    return std::make_unique<TXzDecoder>();
#else
    return nullptr;
#endif
}

std::unique_ptr<TZAMethodDecoder> CreateZstdDecoder() {
#ifdef ZA_HAVE_ZSTD
    return std::make_unique<TZstdDecoder>();
#else
    return nullptr;
#endif
}

}  // namespace za
