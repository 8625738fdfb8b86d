#include "support/MethodEncoders.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdexcept>

#ifdef ZT_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef ZT_HAVE_ZSTD
#include <zstd.h>
#endif

namespace zt {

// Python's bz2 module writes the stream: the engine's decoder is tested
// against another writer than itself.
std::optional<Bytes> Bzip2Encode(const Bytes& data, int level) {
#ifdef _WIN32
    (void)data;
    (void)level;
    return std::nullopt;
#else
    const TempDir dir;
    WriteFile(dir.path() / "in", data);
    const std::string cmd = "cd '" + dir.path().string() +
                            "' && python3 -c 'import bz2, sys; open(\"out\", \"wb\").write(bz2.compress(open(\"in\", "
                            "\"rb\").read(), " +
                            std::to_string(level) + "))' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    return ReadFile(dir.path() / "out");
#endif
}

std::optional<Bytes> LzmaEncode(const Bytes& data, bool endMarker, const LzmaSettings& settings) {
#ifdef ZT_HAVE_LZMA
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 2);
    opt.dict_size = settings.dictionary;
    opt.lc = settings.lc;
    opt.lp = settings.lp;
    opt.pb = settings.pb;
    opt.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The entry's header: the writer's version (two bytes), the size of the
    // properties (5), then lc/lp/pb in one byte and the dictionary size.
    Bytes out = {9, 20, 5, 0, static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc)};
    AppendU32(out, opt.dict_size);
    const size_t head = out.size();
    out.resize(head + data.size() + data.size() / 2 + 1024);
    size_t pos = head;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("LZMA encoding failed");
    out.resize(pos);
    return out;
#else
    (void)data;
    (void)endMarker;
    (void)settings;
    return std::nullopt;
#endif
}

std::optional<LzmaReference> LzmaReferenceDecode(const Bytes& entry, uint64_t size) {
#ifdef ZT_HAVE_LZMA
    LzmaReference ref;
    lzma_options_lzma opt{};
    if (entry.size() < 9 || entry[4] >= 9 * 5 * 5) return ref;
    opt.lc = entry[4] % 9;
    opt.lp = entry[4] / 9 % 5;
    opt.pb = entry[4] / 45;
    std::memcpy(&opt.dict_size, entry.data() + 5, 4);
    opt.dict_size =
        static_cast<uint32_t>(std::clamp<uint64_t>(std::min<uint64_t>(opt.dict_size, size), 4096, UINT32_MAX));
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(opt, size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return ref;
    ref.out.resize(size);
    s.next_in = entry.data() + 9;
    s.avail_in = entry.size() - 9;
    s.next_out = ref.out.data();
    s.avail_out = ref.out.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    ref.out.resize(size - s.avail_out);
    ref.sound = r == LZMA_STREAM_END && ref.out.size() == size;
    lzma_end(&s);
    return ref;
#else
    (void)entry;
    (void)size;
    return std::nullopt;
#endif
}

std::optional<Bytes> XzEncode(const Bytes& data) {
#ifdef ZT_HAVE_LZMA
    Bytes out(lzma_stream_buffer_bound(data.size()));
    size_t pos = 0;
    if (lzma_easy_buffer_encode(2, LZMA_CHECK_CRC64, nullptr, data.data(), data.size(), out.data(), &pos, out.size()) !=
        LZMA_OK)
        throw std::runtime_error("xz encoding failed");
    out.resize(pos);
    return out;
#else
    (void)data;
    return std::nullopt;
#endif
}

std::optional<Bytes> ZstdEncode(const Bytes& data, int frames) {
#ifdef ZT_HAVE_ZSTD
    Bytes out;
    const size_t step = (data.size() + static_cast<size_t>(frames) - 1) / static_cast<size_t>(frames);
    for (size_t at = 0; at < data.size() || (at == 0 && data.empty()); at += std::max<size_t>(step, 1)) {
        const size_t n = std::min(step, data.size() - at);
        Bytes frame(ZSTD_compressBound(n));
        const size_t r = ZSTD_compress(frame.data(), frame.size(), data.data() + at, n, 3);
        if (ZSTD_isError(r)) throw std::runtime_error("zstd encoding failed");
        frame.resize(r);
        Append(out, frame);
        if (data.empty()) break;
    }
    return out;
#else
    (void)data;
    (void)frames;
    return std::nullopt;
#endif
}

namespace {

class BitWriter {
public:
    // Extra bits and header fields: least significant bit first.
    void Bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) Bit((value >> i) & 1u);
    }
    // Huffman codes: most significant bit first.
    void Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1u);
    }
    Bytes Finish() {
        if (count_ > 0) out_.push_back(static_cast<uint8_t>(acc_));
        return out_;
    }

private:
    void Bit(uint32_t b) {
        acc_ |= b << count_;
        if (++count_ == 8) {
            out_.push_back(static_cast<uint8_t>(acc_));
            acc_ = 0;
            count_ = 0;
        }
    }
    Bytes out_;
    uint32_t acc_ = 0;
    int count_ = 0;
};

// The fixed literal/length code.
void FixedSymbol(BitWriter& w, uint32_t sym) {
    if (sym < 144) w.Code(0x30 + sym, 8);
    else if (sym < 256) w.Code(0x190 + sym - 144, 9);
    else if (sym < 280) w.Code(sym - 256, 7);
    else w.Code(0xC0 + sym - 280, 8);
}

void Match(BitWriter& w, const Deflate64Match& m) {
    static constexpr uint16_t kBase[28] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,  15,  17,  19,  23,
                                           27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static constexpr uint8_t kExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    if (m.length >= 258) {
        FixedSymbol(w, 285);
        w.Bits(m.length - 3, 16);
    } else {
        int i = 27;
        while (kBase[i] > m.length) --i;
        FixedSymbol(w, 257 + static_cast<uint32_t>(i));
        w.Bits(m.length - kBase[i], kExtra[i]);
    }
    uint32_t base = 1;
    for (uint32_t code = 0; code < 32; ++code) {
        const int extra = code < 4 ? 0 : static_cast<int>(code / 2 - 1);
        if (m.distance < base + (1u << extra)) {
            w.Code(code, 5);
            w.Bits(m.distance - base, extra);
            return;
        }
        base += 1u << extra;
    }
    throw std::invalid_argument("Deflate64 distance beyond 65536");
}

}  // namespace

Bytes Deflate64Fixed(const std::vector<Deflate64Op>& ops) {
    BitWriter w;
    w.Bits(1, 1);  // the last block
    w.Bits(1, 2);  // fixed codes
    for (const Deflate64Op& op : ops) {
        if (const auto* lit = std::get_if<Bytes>(&op)) {
            for (const uint8_t b : *lit) FixedSymbol(w, b);
        } else {
            Match(w, std::get<Deflate64Match>(op));
        }
    }
    FixedSymbol(w, 256);
    return w.Finish();
}

Bytes Deflate64Expand(const std::vector<Deflate64Op>& ops) {
    Bytes out;
    for (const Deflate64Op& op : ops) {
        if (const auto* lit = std::get_if<Bytes>(&op)) {
            Append(out, *lit);
        } else {
            const auto& m = std::get<Deflate64Match>(op);
            for (uint32_t i = 0; i < m.length; ++i) out.push_back(out[out.size() - m.distance]);
        }
    }
    return out;
}

std::optional<Bytes> EncodeWith(uint16_t method, const Bytes& data) {
    switch (method) {
        case 12: return Bzip2Encode(data);
        case 14: return LzmaEncode(data, true);
        case 93: return ZstdEncode(data);
        case 95: return XzEncode(data);
        default: return std::nullopt;
    }
}

}  // namespace zt
