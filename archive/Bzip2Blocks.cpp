// bzip2 data decoded two blocks at once, for entries where the caller asked
// for threads: the blocks are found by their 48-bit start marks, each
// block's bytes are copied out and decoded by one of the block decoders
// (Bzip2.h) that the blocks take turns with. A helper thread decodes every
// other block (its symbols, transform and walks: the work) while this thread
// decodes the blocks between; every block's bytes are given out here,
// straight into the caller's output. A stream's end mark carries the CRC of
// its blocks' CRCs, checked when its last block has been given out.
//
// A start mark can also occur by chance inside a block's coded bits; the
// two halves then fail before giving any output, and the block is tried
// again with the bits up to the next mark, a few times at most. Output is
// given in the data's order, and the helper decodes at most one block ahead
// of the caller, so the size cap still holds the work.
#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <vector>

#include "archive/Bzip2.h"
#include "archive/HelperThread.h"
#include "archive/MethodDecoder.h"

namespace za {

namespace {

constexpr int kMaxRejoins = 4;  // a block joined with the next this many times at most

// A block: its bits from its start mark to the next mark, both as absolute
// bit positions in the entry's data.
struct TBlock {
    uint64_t start = 0;
    uint64_t end = 0;
    int level = 9;    // its stream's block size digit
    int stream = 0;   // its stream's number
    int rejoins = 0;  // times it was joined with the next
};

enum class TJobState : uint8_t { Ready, Output, Done, Failed };

// One block's decoding: a copy of its bytes and the decoder it has the use
// of (from its start to its end); the helper's
// output when the helper decodes it. A stream's end is a job too, with the
// stream's CRC.
struct TJob {
    TBlock block;
    std::vector<uint8_t> data;  // the bytes of the block's bits
    uint64_t from = 0;          // its bits in data
    uint64_t to = 0;
    std::unique_ptr<TZABzip2Block> decoder;
    TJobState state = TJobState::Ready;
    bool streamEnd = false;
    uint32_t streamCrc = 0;
    bool viaHelper = false;   // handed to the helper, not yet waited for
    bool helperMade = false;  // the helper began it
    uint64_t given = 0;       // output given out of this block
    uint64_t ticket = 0;

    bool Open() const { return state == TJobState::Ready || state == TJobState::Output; }

    // A block that does not end exactly at the next mark failed too: the
    // mark was met by chance, or there are bits between the two.
    void Begin() {
        uint64_t bit = from;
        const bool whole = !data.empty() &&
                           decoder->Decode(data.data(), data.size(), bit, block.level) == TZABzip2Status::bsOk &&
                           bit == to;
        state = whole ? TJobState::Output : TJobState::Failed;
        data = {};
    }

    uint32_t Run(uint8_t* out, uint32_t capacity) {
        if (state == TJobState::Ready) Begin();
        if (state != TJobState::Output) return 0;
        const uint32_t n = decoder->Emit(out, capacity);
        if (decoder->Done()) state = decoder->CrcMatches() ? TJobState::Done : TJobState::Failed;
        return n;
    }
};

class TBzip2BlockDecoder final : public TZAMethodDecoder {
public:
    explicit TBzip2BlockDecoder(const TZAThreadFactory& factory) {
        try {
            FHelper.emplace(factory);
        } catch (const std::system_error&) {
            FHelper.reset();  // every block is decoded on this thread
        }
    }

    ~TBzip2BlockDecoder() override { Release(); }

    bool HasHelper() const override { return FHelper.has_value(); }

    bool Start(const TZAMethodParams& params) override {
        Release();
        FLimit = params.memoryLimit;
        FTotal = std::max<int64_t>(params.compressedSize, 0);
        FReceived = 0;
        FRaw.clear();
        FRawBase = 0;
        FBit = FScanFrom = FOpen = FEnd = 0;
        FState = TState::Header;
        FStreams = 0;
        FCombined = 0;
        FOpenRejoins = 0;
        FParse = TZADecodeResult::drOk;
        FIn = nullptr;
        FInCount = 0;
        return true;
    }

    void SetInput(const uint8_t* data, uint32_t count) override {
        FIn = data;
        FInCount = count;
    }

    uint32_t AvailIn() const override { return FInCount; }

    TZADecodeResult Decode(uint8_t* out, uint32_t capacity, uint32_t& produced) override {
        produced = 0;
        if (FInCount > 0) Append();
        Parse();
        Schedule();
        while (produced < capacity && !FJobs.empty()) {
            TJob& job = Front();
            if (job.streamEnd) {
                if (job.streamCrc != FCombined) return TZADecodeResult::drDataError;
                FCombined = 0;
                FJobs.pop_front();
                continue;
            }
            if (job.state == TJobState::Done) {
                FCombined = (FCombined << 1 | FCombined >> 31) ^ job.decoder->StoredCrc();
                FSpare.push_back(std::move(job.decoder));
                FJobs.pop_front();
                Schedule();
                continue;
            }
            // The next input first when the helper has no block to decode:
            // the entry decoder hands it over when the input is used up and
            // the output not full.
            if (!Schedule() && FHelper && !InputDone() && job.Open()) return TZADecodeResult::drOk;
            const uint32_t n = job.Run(out + produced, capacity - produced);
            produced += n;
            job.given += n;
            if (job.state != TJobState::Failed) continue;
            if (job.given > 0 || !Rejoin()) return TZADecodeResult::drDataError;
        }
        if (!FJobs.empty() || produced == capacity) return TZADecodeResult::drOk;
        if (FParse != TZADecodeResult::drOk) return FParse;
        return FState == TState::Done ? TZADecodeResult::drStreamEnd : TZADecodeResult::drOk;
    }

    const char* Name() const override { return "BZip2"; }

    void Release() override {
        if (FHelper && !FJobs.empty()) FHelper->WaitAll();
        FJobs.clear();
        FSpare.clear();
        FRaw.clear();
        FRaw.shrink_to_fit();
    }

private:
    enum class TState : uint8_t { Header, First, Block, End, Done };

    // The input block joins the data not yet split into blocks.
    void Append() {
        Trim();
        FRaw.insert(FRaw.end(), FIn, FIn + FInCount);
        FReceived += FInCount;
        FInCount = 0;
    }

    bool InputDone() const { return FReceived >= FTotal; }
    uint64_t RawEnd() const { return (FRawBase + FRaw.size()) * 8; }
    const uint8_t* RawAt(uint64_t bit) const { return FRaw.data() + (bit / 8 - FRawBase); }

    // Bytes before the first block that may still be decoded again, and
    // before the scan, are let go.
    void Trim() {
        uint64_t keep = FState == TState::Block ? FOpen : FState == TState::End ? FEnd : FBit;
        for (const std::unique_ptr<TJob>& job : FJobs)
            if (job->given == 0) {
                keep = std::min(keep, job->block.start);
                break;
            }
        const uint64_t drop = std::min<uint64_t>(keep / 8 - FRawBase, FRaw.size());
        if (drop < (1u << 18) || drop * 2 < FRaw.size()) return;
        FRaw.erase(FRaw.begin(), FRaw.begin() + static_cast<std::ptrdiff_t>(drop));
        FRawBase += drop;
    }

    // Splits what has come into blocks, as far as it goes.
    void Parse() {
        while (FParse == TZADecodeResult::drOk) {
            const bool more = FState == TState::Header  ? ParseHeader()
                              : FState == TState::First ? ParseFirst()
                              : FState == TState::Block ? ParseBlock()
                              : FState == TState::End   ? ParseEnd()
                                                        : false;
            if (!more) return;
        }
    }

    // A stream header: "BZh" and the block size digit; after the first
    // stream, bytes that start none end the data.
    bool ParseHeader() {
        if (RawEnd() < FBit + 32) {
            if (InputDone()) Finish(FStreams == 0);
            return false;
        }
        const uint8_t* p = RawAt(FBit);
        // "BZh" with no block size digit is a broken stream, not the end.
        if (std::memcmp(p, "BZh", 3) != 0 || p[3] < '1' || p[3] > '9') {
            Finish(FStreams == 0 || std::memcmp(p, "BZh", 3) == 0);
            return false;
        }
        // The library's decoding tables: four bytes per byte of block.
        if (Bzip2BlockMemory(p[3] - '0') > FLimit) {
            FParse = TZADecodeResult::drMemoryLimit;
            return false;
        }
        FLevel = p[3] - '0';
        FBit += 32;
        FState = TState::First;
        return true;
    }

    // Right after the header: a block's start mark or the stream's end mark.
    bool ParseFirst() {
        if (RawEnd() < FBit + 64) {
            if (InputDone()) Finish(true);
            return false;
        }
        const uint64_t mark = Bits(FBit, 48);
        if (mark == kBzip2BlockMark) OpenBlock(FBit, 0);
        else if (mark == kBzip2EndMark) EndStream(FBit);
        else Finish(true);
        return FState != TState::Done;
    }

    void OpenBlock(uint64_t at, int rejoins) {
        FOpen = at;
        FScanFrom = at + 48;
        FOpenRejoins = rejoins;
        FState = TState::Block;
    }

    void EndStream(uint64_t at) {
        FEnd = at;
        FState = TState::End;
    }

    // The open block runs to the next mark.
    bool ParseBlock() {
        uint64_t mark = 0;
        uint64_t resume = 0;
        const uint64_t found = FindBzip2Mark(FRaw.data(), FRaw.size(), FScanFrom - FRawBase * 8, mark, resume);
        if (found == UINT64_MAX) {
            FScanFrom = std::max(FScanFrom, FRawBase * 8 + resume);
            if (FScanFrom - FOpen > kBzip2MaxBlockBits || InputDone()) Finish(true);
            return false;
        }
        FJobs.push_back(std::make_unique<TJob>());
        const uint64_t at = FRawBase * 8 + found;
        FJobs.back()->block = {FOpen, at, FLevel, FStreams, FOpenRejoins};
        if (mark == kBzip2BlockMark) OpenBlock(at, 0);
        else EndStream(at);
        return true;
    }

    // The end mark and the stream's CRC; the next stream starts at the next
    // byte.
    bool ParseEnd() {
        if (RawEnd() < FEnd + 80) {
            if (InputDone()) Finish(true);
            return false;
        }
        FJobs.push_back(std::make_unique<TJob>());
        FJobs.back()->block = {FEnd, FEnd, FLevel, FStreams, 0};
        FJobs.back()->streamEnd = true;
        FJobs.back()->streamCrc = static_cast<uint32_t>(Bits(FEnd + 48, 32));
        FBit = (FEnd + 80 + 7) / 8 * 8;
        ++FStreams;
        FState = TState::Header;
        return true;
    }

    // The data ends here: an error when it should not.
    void Finish(bool error) {
        FState = TState::Done;
        if (error) FParse = TZADecodeResult::drDataError;
    }

    // count bits from an absolute bit position among the bytes at hand.
    uint64_t Bits(uint64_t bit, unsigned count) const {
        return Bzip2Bits(FRaw.data(), FRaw.size(), bit - FRawBase * 8, count);
    }

    // The block's bytes, copied: the helper decodes them while more input
    // comes in here.
    void Build(TJob& job) const {
        const TBlock& b = job.block;
        const uint64_t first = b.start / 8;
        const uint64_t last = std::min<uint64_t>((b.end + 7) / 8, FRawBase + FRaw.size());
        const uint8_t* in = FRaw.data() + (first - FRawBase);
        job.data.assign(in, in + (last - first));
        job.from = b.start - first * 8;
        job.to = b.end - first * 8;
    }

    TJob& Front() {
        TJob& job = *FJobs.front();
        if (job.viaHelper) {
            FHelper->WaitFor(job.ticket);
            job.viaHelper = false;
            Schedule();
        } else if (!job.streamEnd && job.state == TJobState::Ready && job.data.empty()) {
            Build(job);
            Equip(job);
        }
        return job;
    }

    // Hands the helper the next block to decode while it is free: every
    // other block, so that this thread decodes the ones between. True when
    // the helper has a block.
    bool Schedule() {
        if (!FHelper) return false;
        for (size_t k = 0; k < FJobs.size(); ++k)
            if (FJobs[k]->viaHelper) return true;
        for (size_t k = 1; k < FJobs.size(); ++k) {
            TJob& job = *FJobs[k];
            if (job.streamEnd || job.state != TJobState::Ready || job.helperMade || FJobs[k - 1]->helperMade) continue;
            Build(job);
            Equip(job);
            job.viaHelper = job.helperMade = true;
            // The block's symbols, transform and walks are the work; its
            // bytes are given out here, straight into the caller's output.
            job.ticket = FHelper->Run([&job] {
                job.Begin();
                return true;
            });
            return true;
        }
        return false;
    }

    // The front block failed before giving any output: its end mark was a
    // chance one inside its bits. It is split again from its start, running
    // on to the next mark; the blocks found after it are found again.
    bool Rejoin() {
        const TBlock b = FJobs.front()->block;
        if (b.rejoins >= kMaxRejoins) return false;
        if (FHelper) FHelper->WaitAll();
        FJobs.clear();
        FParse = TZADecodeResult::drOk;
        FStreams = b.stream;
        FLevel = b.level;
        OpenBlock(b.start, b.rejoins + 1);
        FScanFrom = b.end + 1;
        Parse();
        Schedule();
        return true;
    }

    // A block decoder for a job about to begin: one given back by a job
    // done, whose memory is used again, or a new one. Only this thread
    // hands them out and takes them back.
    void Equip(TJob& job) {
        if (job.decoder) return;
        if (FSpare.empty()) {
            job.decoder = std::make_unique<TZABzip2Block>();
            return;
        }
        job.decoder = std::move(FSpare.back());
        FSpare.pop_back();
    }

    std::vector<std::unique_ptr<TZABzip2Block>> FSpare;  // decoders no job has
    std::deque<std::unique_ptr<TJob>> FJobs;             // blocks found, in order, not yet given out in full
    std::vector<uint8_t> FRaw;                           // the data from FRawBase (bytes) on
    uint64_t FRawBase = 0;
    uint64_t FBit = 0;       // where a header or a stream's first mark is expected
    uint64_t FScanFrom = 0;  // where the search for the open block's end goes on
    uint64_t FOpen = 0;      // the open block's start
    uint64_t FEnd = 0;       // the stream's end mark
    TState FState = TState::Header;
    int FLevel = 9;
    uint32_t FCombined = 0;  // the CRC of the given blocks' CRCs, for their stream's end
    int FStreams = 0;
    int FOpenRejoins = 0;
    TZADecodeResult FParse = TZADecodeResult::drOk;  // how the data ends, told once its blocks are given out
    uint64_t FLimit = 0;
    int64_t FTotal = 0;
    int64_t FReceived = 0;
    const uint8_t* FIn = nullptr;
    uint32_t FInCount = 0;
    std::optional<TZAHelperThread> FHelper;  // last: it ends before the jobs it may hold
};

}  // namespace

std::unique_ptr<TZAMethodDecoder> CreateBzip2BlockDecoder(const TZAThreadFactory& factory) {
    return std::make_unique<TBzip2BlockDecoder>(factory);
}

}  // namespace za
