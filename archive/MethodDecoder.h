// Decoders of the compression methods other than stored and deflated data:
// one small interface, the shape of the inflater's, so the entry decoder
// feeds every method the same way (input blocks in, output blocks out, the
// declared size as the cap) and keeps one CRC-32 and size check behind all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archive/Threads.h"

namespace za {

enum class TZADecodeResult : uint8_t {
    drOk,           // output full, or the input used up
    drStreamEnd,    // the method's data has ended (its end mark, or the declared size reached)
    drDataError,    // the data is not valid for the method
    drMemoryLimit,  // the data asks for more memory than the decoder's limit allows
};

/// What a decoder is told about the entry before its first byte.
struct TZAMethodParams {
    uint16_t method = 0;                // the entry's compression method
    uint16_t flags = 0;                 // general-purpose flags (Implode reads bits 1 and 2, LZMA bit 1)
    int64_t compressedSize = 0;         // bytes of method data (after any encryption header)
    int64_t uncompressedSize = 0;       // the declared size: methods without an end mark stop there
    uint64_t memoryLimit = 256u << 20;  // the most a decoder may allocate for its model or window
    /// Set when the caller asked for threads for this entry: a decoder may
    /// then run one helper thread of its own through it.
    const TZAThreadFactory* threads = nullptr;
};

class TZAMethodDecoder {
public:
    virtual ~TZAMethodDecoder() = default;
    /// Prepares for a new entry; false when the decoder cannot be set up.
    virtual bool Start(const TZAMethodParams& params) = 0;
    /// The next piece of the entry's method data; handed on only when the
    /// previous piece has been used up.
    virtual void SetInput(const uint8_t* data, uint32_t count) = 0;
    /// Input bytes of the last piece not yet taken.
    virtual uint32_t AvailIn() const = 0;
    /// Decodes into out until it is full, the input is used up, the data
    /// ends or proves invalid; produced is what was written to out.
    virtual TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) = 0;
    /// The method's name as listings show it ("BZip2", "PPMd", ...).
    virtual const char* Name() const = 0;
    /// The entry is done: memory that only its data needed (a dictionary
    /// or window sized for it) may be given back before the next Start.
    virtual void Release() {}
    /// Whether the last Start gave the entry a helper thread of the
    /// decoder's own (it counts among the threads the caller allows).
    virtual bool HasHelper() const { return false; }
};

/// Our own decoders, in every build.
std::unique_ptr<TZAMethodDecoder> CreateShrinkDecoder();     // method 1
std::unique_ptr<TZAMethodDecoder> CreateReduceDecoder();     // methods 2 to 5
std::unique_ptr<TZAMethodDecoder> CreateImplodeDecoder();    // method 6
std::unique_ptr<TZAMethodDecoder> CreatePpmdDecoder();       // method 98 (PPMd version I, revision 1)
std::unique_ptr<TZAMethodDecoder> CreateDeflate64Decoder();  // method 9
std::unique_ptr<TZAMethodDecoder> CreateLzmaDecoder();       // method 14
std::unique_ptr<TZAMethodDecoder> CreateBzip2Decoder();      // method 12
/// bzip2 decoded two blocks at once, one of them on a helper thread made
/// through factory (every block on the caller's thread when none can be
/// made).
std::unique_ptr<TZAMethodDecoder> CreateBzip2BlockDecoder(const TZAThreadFactory& factory);

/// The decoders over system libraries; nullptr in a build without the
/// library (the Windows build has none of them).
std::unique_ptr<TZAMethodDecoder> CreateZstdDecoder();  // method 93
std::unique_ptr<TZAMethodDecoder> CreateXzDecoder();    // method 95

/// The decoder of a method other than stored (0) and deflated (8) data;
/// nullptr when this build has none for it.
std::unique_ptr<TZAMethodDecoder> CreateMethodDecoder(uint16_t method);
/// Whether this build decodes the method (0 and 8 always).
bool ZAMethodSupported(uint16_t method);
/// The method's short name ("Store", "Deflate64", "Reduce2", "XZ"), or
/// "M<number>" for a method the engine does not know.
std::string ZAMethodName(uint16_t method);

}  // namespace za
