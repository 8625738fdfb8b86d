/*
 * Builds ZIP archives byte by byte for tests, with helpers for little-endian integers, raw deflate
 * through zlib, CRC-32, extra blocks, UTF-8/UTF-16 conversion, temporary folders, files and shell
 * commands. ZipBuilder collects entry definitions and archive options through chained setters.
 * Build turns them into bytes in order: local headers with their data and optional data
 * descriptors, then the central directory, an optional ZIP64 end record and locator, the end
 * record, the comment and the trailing bytes. Build also records where each structure landed in a
 * Layout, which LastLayout returns. Override fields in an entry let its central header carry
 * values that differ from the real ones.
 */
#include "support/ZipBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zt {

namespace {

// Marker values for 32- and 16-bit fields whose real value sits in a ZIP64 block or record.
constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kMarker16 = 0xFFFF;

// Throws std::out_of_range unless len bytes at off fit within size. The subtraction form cannot
// overflow the way off + len could: size 10, off 8, len 4 fails because 10 - 8 < 4.
void CheckRange(size_t size, size_t off, size_t len) {
    if (off > size || size - off < len)
        throw std::out_of_range("zt: access of " + std::to_string(len) + " bytes at " + std::to_string(off) + " in " +
                                std::to_string(size) + " bytes");
}

// Throws std::length_error for a length that does not fit a 16-bit header field, naming that field
// in the message.
uint16_t Len16(size_t n, const char* what) {
    if (n > 0xFFFF) throw std::length_error(std::string("zt: ") + what + " longer than 65535 bytes");
    return static_cast<uint16_t>(n);
}

// Keeps only the low 32 bits; 0x100000005 becomes 5.
uint32_t Low32(uint64_t v) { return static_cast<uint32_t>(v); }

}  // namespace

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes DeflateRaw(const Bytes& data, int level) {
    z_stream zs{};
    // Negative window bits: raw deflate, no zlib header and no Adler-32 trailer.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zt: deflateInit2 failed");
    // deflateBound gives the worst case for a single Z_FINISH call, and 16 more bytes are added as
    // slack, so one deflate call is expected to finish. The buffer is then cut to total_out.
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("zt: deflate did not finish");
    out.resize(produced);
    return out;
}

// Inflates raw deflate data in 16 KiB steps, appending each step's output. The loop ends on any
// result other than Z_OK, and any end other than Z_STREAM_END throws, truncated input included.
Bytes InflateRaw(const Bytes& data) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("zt: inflateInit2 failed");
    Bytes out;
    uint8_t buf[16384];
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ended early
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("zt: raw deflate data is damaged or incomplete");
    return out;
}

uint32_t Crc32(const Bytes& data) {
    // Starts from crc32's initial value and feeds the data in pieces of at most 1 GiB; 3 GiB of
    // data takes three calls.
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* p = data.data();
    size_t left = data.size();
    while (left > 0) {  // crc32() takes a 32-bit length
        uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
        crc = crc32(crc, p, n);
        p += n;
        left -= n;
    }
    return static_cast<uint32_t>(crc);
}

// The Put functions overwrite existing bytes after a range check, lowest byte first: 0x1234 writes
// 0x34 and then 0x12.
void PutU16(Bytes& b, size_t off, uint16_t v) {
    CheckRange(b.size(), off, 2);
    for (int i = 0; i < 2; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU32(Bytes& b, size_t off, uint32_t v) {
    CheckRange(b.size(), off, 4);
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(Bytes& b, size_t off, uint64_t v) {
    CheckRange(b.size(), off, 8);
    for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The Get functions read little-endian values after the same range check; bytes 0x34 0x12 read as
// 0x1234.
uint16_t GetU16(const Bytes& b, size_t off) {
    CheckRange(b.size(), off, 2);
    return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
uint32_t GetU32(const Bytes& b, size_t off) {
    CheckRange(b.size(), off, 4);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[off + i];
    return v;
}
uint64_t GetU64(const Bytes& b, size_t off) {
    CheckRange(b.size(), off, 8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[off + i];
    return v;
}

// The Append functions grow the buffer with no range check, in the same little-endian order.
void AppendU16(Bytes& b, uint16_t v) {
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AppendU32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AppendU64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Append(Bytes& b, const Bytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }
void Append(Bytes& b, std::string_view tail) { b.insert(b.end(), tail.begin(), tail.end()); }

// ---- Extra blocks ----

Bytes ExtraBlock(uint16_t id, const Bytes& payload, std::optional<uint16_t> declaredSize) {
    // A block is a 16-bit id, a 16-bit size and the payload. When declaredSize is given it
    // replaces the real payload size in the size field, so the size can disagree with the bytes
    // that follow.
    Bytes b;
    AppendU16(b, id);
    AppendU16(b, declaredSize ? *declaredSize : Len16(payload.size(), "extra block payload"));
    Append(b, payload);
    return b;
}

Bytes Zip64Extra(std::optional<uint64_t> uncomp, std::optional<uint64_t> comp, std::optional<uint64_t> offset,
                 std::optional<uint32_t> disk) {
    // Only the values given are written, each as 8 bytes except the 4-byte disk, in the order
    // uncompressed, compressed, offset, disk; with all four given the payload is 28 bytes.
    Bytes p;
    if (uncomp) AppendU64(p, *uncomp);
    if (comp) AppendU64(p, *comp);
    if (offset) AppendU64(p, *offset);
    if (disk) AppendU32(p, *disk);
    return ExtraBlock(kZip64ExtraId, p);
}

Bytes UnicodeNameExtra(std::u16string_view name, uint32_t signature, std::optional<uint32_t> declaredCount) {
    // The payload is the signature, the character count (or declaredCount), then each UTF-16 unit
    // as 16 bits; a two-character name gives 4 + 4 + 4 = 12 bytes.
    Bytes p;
    AppendU32(p, signature);
    AppendU32(p, declaredCount ? *declaredCount : static_cast<uint32_t>(name.size()));
    for (char16_t c : name) AppendU16(p, static_cast<uint16_t>(c));
    return ExtraBlock(kUnicodeNameExtraId, p);
}

Bytes AesExtra(uint8_t strength, uint16_t method, uint16_t vendorVersion) {
    // The payload is 7 bytes: the vendor version, the letters A and E, the strength byte and the
    // method.
    Bytes p;
    AppendU16(p, vendorVersion);
    p.push_back('A');
    p.push_back('E');
    p.push_back(strength);
    AppendU16(p, method);
    return ExtraBlock(kAesExtraId, p);
}

// ---- ZipBuilder ----

ZipBuilder& ZipBuilder::Add(EntryDef e) {
    // Entries are kept in the order added and are only turned into bytes by Build, which can be
    // called again after further changes.
    entries_.push_back(std::move(e));
    return *this;
}

ZipBuilder& ZipBuilder::AddFile(std::string name, std::string_view content, uint16_t method) {
    EntryDef e;
    e.name = std::move(name);
    // The content is kept uncompressed in data; Build deflates it only for method 8.
    e.data = ToBytes(content);
    e.method = method;
    return Add(std::move(e));
}

ZipBuilder& ZipBuilder::Stub(Bytes stub) {
    stub_ = std::move(stub);
    return *this;
}
ZipBuilder& ZipBuilder::OffsetsIncludeStub(bool on) {
    offsetsIncludeStub_ = on;
    return *this;
}
ZipBuilder& ZipBuilder::Comment(std::string comment) {
    comment_ = std::move(comment);
    return *this;
}
ZipBuilder& ZipBuilder::Zip64Records(bool on) {
    zip64Records_ = on;
    return *this;
}
ZipBuilder& ZipBuilder::EndEntries(uint16_t count) {
    endEntries_ = count;
    return *this;
}
ZipBuilder& ZipBuilder::Zip64Entries(uint64_t count) {
    zip64Entries_ = count;
    return *this;
}
ZipBuilder& ZipBuilder::Trailing(Bytes bytes) {
    trailing_ = std::move(bytes);
    return *this;
}
ZipBuilder& ZipBuilder::OmitCentralDirectory(bool on) {
    omitCentral_ = on;
    return *this;
}
const Layout& ZipBuilder::LastLayout() const { return layout_; }

Bytes ZipBuilder::Build() {
    struct Written {
        Bytes compressed;
        uint32_t crc;
        uint64_t uncompSize;
        uint16_t flags;
        uint64_t localPos;
    };

    Layout layout;
    Bytes out = stub_;
    // base is subtracted from every stored offset. With a 100-byte stub and OffsetsIncludeStub
    // off, the first local header at byte 100 is stored as offset 0, while Layout keeps the
    // absolute 100.
    const uint64_t base = offsetsIncludeStub_ ? 0 : stub_.size();
    layout.archiveStart = stub_.size();

    std::vector<Written> written;
    written.reserve(entries_.size());

    for (const EntryDef& e : entries_) {
        Written w;
        w.crc = Crc32(e.data);
        w.uncompSize = e.data.size();
        // rawCompressed is written as given. Otherwise method 8 deflates the data and every other
        // method stores it unchanged. CRC and uncompressed size always come from data.
        if (e.rawCompressed) w.compressed = *e.rawCompressed;
        else if (e.method == 8) w.compressed = DeflateRaw(e.data);
        else w.compressed = e.data;
        // Bit 0x0008 is added whenever a data descriptor follows the data.
        w.flags = static_cast<uint16_t>(e.flags | (e.dataDescriptor ? 0x0008 : 0));
        w.localPos = out.size();

        // With a data descriptor the local header leaves CRC and sizes zero;
        // a ZIP64 entry's local sizes are markers backed by its own block
        // (which then holds zeros too when the sizes come later).
        Bytes extra;
        if (e.zip64) {
            uint64_t u = e.dataDescriptor ? 0 : w.uncompSize;
            uint64_t c = e.dataDescriptor ? 0 : w.compressed.size();
            extra = Zip64Extra(u, c, std::nullopt, std::nullopt);
        }
        Append(extra, e.localExtra);

        AppendU32(out, kLocalHeaderSig);
        AppendU16(out, e.extractVersion);
        AppendU16(out, w.flags);
        AppendU16(out, e.method);
        AppendU16(out, e.modTime);
        AppendU16(out, e.modDate);
        AppendU32(out, e.dataDescriptor ? 0 : w.crc);
        // A ZIP64 local header holds markers in both size fields, even when a data descriptor is
        // used.
        if (e.zip64) {
            AppendU32(out, kMarker32);
            AppendU32(out, kMarker32);
        } else {
            AppendU32(out, e.dataDescriptor ? 0 : Low32(w.compressed.size()));
            AppendU32(out, e.dataDescriptor ? 0 : Low32(w.uncompSize));
        }
        AppendU16(out, Len16(e.name.size(), "entry name"));
        AppendU16(out, Len16(extra.size(), "local extra field"));
        Append(out, e.name);
        Append(out, extra);

        // Layout positions are absolute within the output, stub included.
        layout.localHeader.push_back(w.localPos);
        layout.data.push_back(out.size());
        Append(out, w.compressed);

        if (e.dataDescriptor) {
            // Only the 16-byte form with a signature; ZIP64 sizes are cut to 32 bits.
            layout.dataDescriptor.push_back(out.size());
            AppendU32(out, kDataDescriptorSig);
            AppendU32(out, w.crc);
            AppendU32(out, Low32(w.compressed.size()));
            AppendU32(out, Low32(w.uncompSize));
        } else {
            // A 0 stands for no descriptor, so dataDescriptor stays indexed like the entries.
            layout.dataDescriptor.push_back(0);
        }
        written.push_back(std::move(w));
    }

    // Without a central directory, centralDir records where it would have begun and only the
    // trailing bytes follow; no end record is written.
    if (omitCentral_) {
        layout.centralDir = out.size();
        Append(out, trailing_);
        layout_ = std::move(layout);
        return out;
    }

    layout.centralDir = out.size();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const EntryDef& e = entries_[i];
        const Written& w = written[i];
        // This offset is relative to base and is computed before any override is applied.
        const uint64_t offset = w.localPos - base;
        const uint64_t compSize = w.compressed.size();

        // An override in the entry is written as it is. Otherwise a ZIP64 entry gets the marker in
        // all three fields and any other entry gets the low 32 bits of the real value.
        uint32_t compField = e.centralCompSize.value_or(e.zip64 ? kMarker32 : Low32(compSize));
        uint32_t uncompField = e.centralUncompSize.value_or(e.zip64 ? kMarker32 : Low32(w.uncompSize));
        uint32_t offsetField = e.centralOffset.value_or(e.zip64 ? kMarker32 : Low32(offset));
        uint16_t diskField = e.centralDisk.value_or(0);

        // The ZIP64 block carries a value for exactly those fields that hold
        // the marker, in the fixed order the format prescribes.
        Bytes extra;
        if (e.zip64) {
            // Example: a ZIP64 entry with a centralCompSize override of 7 gets a block holding
            // only the uncompressed size and the offset, 16 bytes of payload.
            extra = Zip64Extra(uncompField == kMarker32 ? std::optional<uint64_t>(w.uncompSize) : std::nullopt,
                               compField == kMarker32 ? std::optional<uint64_t>(compSize) : std::nullopt,
                               offsetField == kMarker32 ? std::optional<uint64_t>(offset) : std::nullopt,
                               diskField == kMarker16 ? std::optional<uint32_t>(0) : std::nullopt);
        }
        Append(extra, e.centralExtra);

        layout.centralHeader.push_back(out.size());
        AppendU32(out, kCentralHeaderSig);
        AppendU16(out, e.versionMadeBy);
        AppendU16(out, e.extractVersion);
        AppendU16(out, w.flags);
        AppendU16(out, e.method);
        AppendU16(out, e.modTime);
        AppendU16(out, e.modDate);
        // centralCrc lets the central header carry a CRC that differs from the local one.
        AppendU32(out, e.centralCrc.value_or(w.crc));
        AppendU32(out, compField);
        AppendU32(out, uncompField);
        AppendU16(out, Len16(e.name.size(), "entry name"));
        AppendU16(out, Len16(extra.size(), "central extra field"));
        AppendU16(out, Len16(e.comment.size(), "entry comment"));
        AppendU16(out, diskField);
        AppendU16(out, e.internalAttr);
        AppendU32(out, e.externalAttr);
        AppendU32(out, offsetField);
        Append(out, e.name);
        Append(out, extra);
        Append(out, e.comment);
    }
    // The directory size and offset are taken after all central headers are written; the offset is
    // relative to base.
    layout.centralDirSize = out.size() - layout.centralDir;
    const uint64_t dirOffset = layout.centralDir - base;
    const uint64_t count = entries_.size();

    // The ZIP64 end record and its locator sit between the directory and the end record;
    // zip64Entries_ overrides both entry counts in that record.
    if (zip64Records_) {
        layout.zip64End = out.size();
        AppendU32(out, kZip64EndSig);
        AppendU64(out, kZip64EndLen - 12);  // size of the rest of the record
        AppendU16(out, 45);                 // version made by
        AppendU16(out, 45);                 // version needed
        AppendU32(out, 0);                  // this disk
        AppendU32(out, 0);                  // disk with the directory start
        AppendU64(out, zip64Entries_.value_or(count));
        AppendU64(out, zip64Entries_.value_or(count));
        AppendU64(out, layout.centralDirSize);
        AppendU64(out, dirOffset);

        layout.zip64Locator = out.size();
        AppendU32(out, kZip64LocatorSig);
        AppendU32(out, 0);  // disk with the ZIP64 end record
        // The locator points at the ZIP64 end record, relative to base like the other offsets.
        AppendU64(out, layout.zip64End - base);
        AppendU32(out, 1);  // total number of disks
    }

    layout.endRecord = out.size();
    // Without an override the count is the marker when ZIP64 records are on, and otherwise the
    // real count clamped to 16 bits: 70000 entries give 65535.
    uint16_t endCount =
        endEntries_.value_or(zip64Records_ ? kMarker16 : static_cast<uint16_t>(std::min<uint64_t>(count, kMarker16)));
    AppendU32(out, kEndRecordSig);
    AppendU16(out, zip64Records_ ? kMarker16 : 0);  // this disk
    AppendU16(out, zip64Records_ ? kMarker16 : 0);  // disk with the directory start
    AppendU16(out, endCount);
    AppendU16(out, endCount);
    // With ZIP64 records the disk numbers, directory size and directory offset hold markers, and
    // the real values are in the ZIP64 end record.
    AppendU32(out, zip64Records_ ? kMarker32 : Low32(layout.centralDirSize));
    AppendU32(out, zip64Records_ ? kMarker32 : Low32(dirOffset));
    AppendU16(out, Len16(comment_.size(), "archive comment"));
    Append(out, comment_);
    // Trailing bytes follow the comment and are not counted in the comment length.
    Append(out, trailing_);

    // The layout is stored only after Build has written everything, so a throw earlier on leaves
    // the previous layout in place.
    layout_ = std::move(layout);
    return out;
}

// ---- Text ----

std::u16string U16(std::string_view s) {
    // Decodes UTF-8 into UTF-16. Any byte that does not begin a complete, well-formed sequence
    // becomes U+FFFD, and decoding resumes at the next byte.
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    auto cont = [&](size_t k) { return k < s.size() && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80; };
    while (i < s.size()) {
        uint8_t b0 = static_cast<uint8_t>(s[i]);
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 < 0xE0 && cont(i + 1)) {
            // Example: bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9.
            cp = ((b0 & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0 && cont(i + 1) && cont(i + 2)) {
            uint32_t v = ((b0 & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            if (v >= 0x800) {  // surrogates pass through: U8 writes lone ones this way
                cp = v;
                len = 3;
            }
        } else if (b0 >= 0xF0 && b0 < 0xF5 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            uint32_t v =
                ((b0 & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            // Values outside the four-byte range fall back to U+FFFD over a single byte.
            if (v >= 0x10000 && v <= 0x10FFFF) {
                cp = v;
                len = 4;
            }
        }
        // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Encodes UTF-16 as UTF-8. A high surrogate is joined only with a low surrogate directly after it,
// and any lone surrogate is written as its own three-byte sequence, which U16 reads back
// unchanged.
std::string U8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// On Windows the UTF-8 name is widened through U16 so that non-ASCII names survive; elsewhere the
// bytes become the path unchanged.
std::filesystem::path PathFromU8(std::string_view utf8) {
#ifdef _WIN32
    std::u16string w = U16(utf8);
    return std::filesystem::path(std::wstring(w.begin(), w.end()));
#else
    return std::filesystem::path(std::string(utf8));
#endif
}

// ---- Files and folders ----

namespace fs = std::filesystem;

TempDir::TempDir() {
    // The process-wide counter keeps names from one process distinct even if the random part
    // repeats.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    std::mt19937_64 rng((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const fs::path root = fs::temp_directory_path();
    // create_directory returns false for a folder that already exists, so a name collision just
    // tries another name; after 100 failed attempts the constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "za-test-%08x-%u", static_cast<unsigned>(rng() & 0xFFFFFFFF),
                      counter.fetch_add(1));
        fs::path p = root / name;
        std::error_code ec;
        if (fs::create_directory(p, ec) && !ec) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("zt: cannot create a temporary folder under " + root.string());
}

TempDir::~TempDir() {
    // Tests leave read-only files and folders behind (extracted attributes);
    // make everything writable first so that removal cannot fail on them.
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(path_, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        // Symlinks are skipped so that their targets' permissions are left alone. Every call here
        // takes an error_code, so failures are ignored rather than thrown.
        if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ec);
}

const fs::path& TempDir::path() const { return path_; }

std::u16string TempDir::u16() const { return path_.u16string(); }

// make_preferred turns the separators in child into the platform's own, so a/b yields a backslash
// path on Windows.
std::u16string TempDir::u16(std::string_view child) const {
    fs::path p = path_ / PathFromU8(child);
    p.make_preferred();
    return p.u16string();
}

void WriteFile(const fs::path& p, const Bytes& data) {
    // Missing parent folders are created first. An error there is ignored and shows up as a
    // failure to open the file.
    if (p.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(p.parent_path(), ec);
    }
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("zt: cannot create " + p.string());
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Checking the stream after close also catches errors that occur when the buffered data is
    // flushed.
    f.close();
    if (!f) throw std::runtime_error("zt: cannot write " + p.string());
}

Bytes ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("zt: cannot open " + p.string());
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

fs::path FixtureDir() {
#ifdef _WIN32
    const wchar_t* v = _wgetenv(L"ZA_FIXTURE_DIR");
    // An unset or empty variable gives an empty path.
    if (!v || !*v) return {};
    std::wstring s(v);
    // ctest sets the variable on the Linux host; Wine maps the Unix root to Z:.
    if (s[0] == L'/') {
        for (wchar_t& c : s)
            if (c == L'/') c = L'\\';
        // Example: /srv/fix becomes Z:\srv\fix.
        s = L"Z:" + s;
    }
    return fs::path(s);
#else
    const char* v = std::getenv("ZA_FIXTURE_DIR");
    if (!v || !*v) return {};
    return fs::path(v);
#endif
}

int RunCommand(const std::string& cmd) {
#ifdef _WIN32
    (void)cmd;
    // Commands are not run on Windows, and -1 reports that.
    return -1;
#else
    // Flushing every C stream first keeps buffered test output ahead of the child's output.
    std::fflush(nullptr);
    int rc = std::system(cmd.c_str());
    // Returns -1 when the shell could not be run or the child ended without exiting normally, for
    // example on a signal; otherwise returns its exit status.
    if (rc == -1 || !WIFEXITED(rc)) return -1;
    return WEXITSTATUS(rc);
#endif
}

bool HaveCommand(const std::string& program) {
#ifdef _WIN32
    (void)program;
    return false;
#else
    // Only names made of letters, digits and - _ . + are accepted, so nothing in the name can act
    // as shell syntax; any other name counts as missing.
    for (char c : program)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '+'))
            return false;
    // command -v exits with 0 only when the shell finds the program.
    return RunCommand("command -v " + program + " >/dev/null 2>&1") == 0;
#endif
}

}  // namespace zt
