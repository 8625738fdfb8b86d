#!/usr/bin/env python3
"""Writes small archives for the fuzz targets to start from.

usage: make_seeds.py FOLDER

FOLDER/common holds plain archives. Each target that reads a settings byte
in front of the archive gets FOLDER/TARGET with every archive behind a few
settings bytes; fuzz_volumes gets each archive cut into volumes, behind the
byte that gives the cut (see fuzz_volumes.cpp).

Encrypted entries use the password "secret". Everything is written here,
byte by byte (Python's own zip module makes the unencrypted ones), so the
seeds need nothing beyond the standard library.
"""
import bz2, hashlib, hmac, io, lzma, os, shutil, struct, subprocess, sys, tempfile, zipfile, zlib

PASSWORD = b"secret"
DOS_TIME, DOS_DATE = 0x1883, 0x5022  # 2020-01-02 03:04:06

# ----------------------------------------------------------------- AES, CTR

def _xtime(a):
    return ((a << 1) ^ 0x1B) & 0xFF if a & 0x80 else a << 1

def _sbox():
    box, p, q = [0] * 256, 1, 1
    while True:
        p = p ^ _xtime(p)  # multiply by 3
        q ^= q << 1; q ^= q << 2; q ^= q << 4; q &= 0xFF
        if q & 0x80: q ^= 0x09
        x = q ^ ((q << 1 | q >> 7) & 0xFF) ^ ((q << 2 | q >> 6) & 0xFF) ^ ((q << 3 | q >> 5) & 0xFF) ^ ((q << 4 | q >> 4) & 0xFF)
        box[p] = x ^ 0x63
        if p == 1: break
    box[0] = 0x63
    return box

SBOX = _sbox()

def _expand(key):
    nk, rounds = len(key) // 4, len(key) // 4 + 6
    words = [list(key[4 * i:4 * i + 4]) for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * (rounds + 1)):
        t = list(words[-1])
        if i % nk == 0:
            t = [SBOX[b] for b in t[1:] + t[:1]]
            t[0] ^= rcon
            rcon = _xtime(rcon)
        elif nk > 6 and i % nk == 4:
            t = [SBOX[b] for b in t]
        words.append([a ^ b for a, b in zip(words[i - nk], t)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(rounds + 1)]

def _encrypt_block(keys, block):
    s = [a ^ b for a, b in zip(block, keys[0])]
    for r in range(1, len(keys)):
        s = [SBOX[b] for b in s]
        s = [s[(i + 4 * (i % 4)) % 16] for i in range(16)]  # shift rows (column-major)
        if r < len(keys) - 1:
            out = []
            for c in range(4):
                a = s[4 * c:4 * c + 4]
                t = a[0] ^ a[1] ^ a[2] ^ a[3]
                out += [a[i] ^ t ^ _xtime(a[i] ^ a[(i + 1) % 4]) for i in range(4)]
            s = out
        s = [a ^ b for a, b in zip(s, keys[r])]
    return bytes(s)

def aes_ctr(key, data):
    """The counter mode of AES-encrypted entries: a little-endian block
    counter starting at 1."""
    keys, out = _expand(key), bytearray()
    for i in range(0, len(data), 16):
        pad = _encrypt_block(keys, (i // 16 + 1).to_bytes(16, "little"))
        out += bytes(a ^ b for a, b in zip(data[i:i + 16], pad))
    return bytes(out)

# The FIPS-197 example vectors keep the cipher honest.
assert _encrypt_block(_expand(bytes(range(16))), bytes.fromhex("00112233445566778899aabbccddeeff")).hex() == \
    "69c4e0d86a7b0430d8cdb78070b4c55a"
assert _encrypt_block(_expand(bytes(range(32))), bytes.fromhex("00112233445566778899aabbccddeeff")).hex() == \
    "8ea2b7ca516745bfeafc49904b496089"

# --------------------------------------------------- traditional encryption

def _crc_byte(crc, b):
    return zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

class TraditionalKeys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for b in password:
            self.update(b)

    def update(self, b):
        k0, k1, k2 = self.k
        k0 = _crc_byte(k0, b)
        k1 = ((k1 + (k0 & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k2 = _crc_byte(k2, k1 >> 24)
        self.k = [k0, k1, k2]

    def encrypt(self, data):
        out = bytearray()
        for b in data:
            t = (self.k[2] | 2) & 0xFFFF
            out.append(b ^ ((t * (t ^ 1)) >> 8) & 0xFF)
            self.update(b)
        return bytes(out)

# ------------------------------------------------------------ raw archives

class Entry:
    def __init__(self, name, data, method=8, crypt=None, descriptor=False, attr=0, made_by=20, packed=None, flags=0):
        self.name = name.encode() if isinstance(name, str) else name
        self.data, self.method, self.crypt, self.descriptor = data, method, crypt, descriptor
        self.attr, self.made_by, self.packed, self.flags = attr, made_by, packed, flags

def _payload(e):
    """Returns (method, flags, crc, stored bytes, extra) for one entry."""
    packed = e.data if e.packed is None else e.packed
    if e.method == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = c.compress(e.data) + c.flush()
    crc = zlib.crc32(e.data)
    flags = (0x8 if e.descriptor else 0) | e.flags
    if e.crypt is None:
        return e.method, flags, crc, packed, b""
    if e.crypt == "zipcrypto":
        check = (DOS_TIME >> 8) if e.descriptor else (crc >> 24)
        header = bytes((i * 37 + 11) & 0xFF for i in range(11)) + bytes([check])
        return e.method, flags | 1, crc, TraditionalKeys(PASSWORD).encrypt(header + packed), b""
    strength, version = e.crypt  # ("aes", strength 1-3, AE version 1-2) without the tag
    key_len, salt = 8 + 8 * strength, bytes(range(4 + 4 * strength))
    derived = hashlib.pbkdf2_hmac("sha1", PASSWORD, salt, 1000, 2 * key_len + 2)
    cipher = aes_ctr(derived[:key_len], packed)
    mac = hmac.new(derived[key_len:2 * key_len], cipher, hashlib.sha1).digest()[:10]
    extra = struct.pack("<HHH2sBH", 0x9901, 7, version, b"AE", strength, e.method)
    return 99, flags | 1, (crc if version == 1 else 0), salt + derived[2 * key_len:] + cipher + mac, extra

def raw_archive(entries, comment=b"", prefix=b""):
    """An archive written record by record. Returns the bytes and the offsets
    of the records a volume cut has to respect (local headers, directory)."""
    out, central, starts = bytearray(prefix), bytearray(), []
    for e in entries:
        method, flags, crc, stored, extra = _payload(e)
        offset = len(out)
        starts.append(offset)
        local_crc, local_sizes = (0, (0, 0)) if e.descriptor else (crc, (len(stored), len(e.data)))
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20 if method != 99 else 51, flags, method, DOS_TIME, DOS_DATE,
                           local_crc, *local_sizes, len(e.name), len(extra)) + e.name + extra + stored
        if e.descriptor:
            out += struct.pack("<IIII", 0x08074B50, crc, len(stored), len(e.data))
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, 20 if method != 99 else 51, flags, method,
                               DOS_TIME, DOS_DATE, crc, len(stored), len(e.data), len(e.name), len(extra), 0, 0, 0,
                               e.attr, offset) + e.name + extra
    dir_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), dir_offset,
                       len(comment)) + comment
    return bytes(out), starts, dir_offset

def library_archive(entries, comment=b"", zip64=False, prefix=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for entry_name, data, method in entries:
            info = zipfile.ZipInfo(entry_name, date_time=(2020, 1, 2, 3, 4, 6))
            info.compress_type = method
            if zip64:
                with z.open(info, "w", force_zip64=True) as w:
                    w.write(data)
            else:
                z.writestr(info, data)
        z.comment = comment
    return prefix + buf.getvalue()

# -------------------------------------------------- the other methods' data

class Bits:
    """A bit stream written least significant bit first."""
    def __init__(self):
        self.out, self.acc, self.n = bytearray(), 0, 0
    def put(self, value, count):
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8
    def code(self, code, length):
        """A Huffman code, most significant bit first."""
        for i in range(length - 1, -1, -1):
            self.put((code >> i) & 1, 1)
    def done(self):
        return bytes(self.out) + (bytes([self.acc]) if self.n else b"")

def deflate64_entry():
    head = bytes(range(32, 96))
    w = Bits()
    w.put(1, 1); w.put(1, 2)
    for b in head:
        w.code(0x30 + b, 8)
    w.code(0xC5, 8); w.put(1000 - 3, 16)  # length code 285: 1000 bytes
    w.code(11, 5); w.put(64 - 49, 4)       # distance code 11: 64
    w.code(0, 7)                           # end of block
    return head + (head * 16)[:1000], w.done()

def lzma_entry(data):
    """The entry's header (writer version, properties size 5, properties),
    then raw LZMA data with its end marker (flag bit 1)."""
    f = {"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16}
    props = lzma._encode_filter_properties(f)
    return bytes([9, 20, 5, 0]) + props + lzma.compress(data, format=lzma.FORMAT_RAW, filters=[f])

def zstd_frame(data):
    """One frame with one raw block, its content size in one byte."""
    assert len(data) < 256
    return struct.pack("<IBB", 0xFD2FB528, 0x20, len(data)) + (1 | len(data) << 3).to_bytes(3, "little") + data

def shrink(data):
    """Literal codes only, 9 bits each."""
    w = Bits()
    for b in data:
        w.put(b, 9)
    return w.done()

def reduce(data):
    """Empty follower sets (256 counts of 6 bits), then the bytes, with the
    marker byte 144 escaped."""
    w = Bits()
    w.put(0, 6 * 256)
    for b in data:
        w.put(b, 8)
        if b == 144:
            w.put(0, 8)
    return w.done()

def implode(data):
    """Two trees of 64 codes of 6 bits (four bytes of 16 codes each), then
    literals: a 1 bit and the byte."""
    w = Bits()
    for b in data:
        w.put(1, 1)
        w.put(b, 8)
    return bytes([3, 0xF5, 0xF5, 0xF5, 0xF5]) * 2 + w.done()

def seven_zip_ppmd(data, options="-mm=PPMd"):
    """A PPMd entry 7z wrote, when it is installed: (packed bytes, flags)."""
    if not shutil.which("7z"):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "p.txt"), "wb") as f:
            f.write(data)
        subprocess.run(["7z", "a", "-tzip"] + options.split() + ["p.zip", "p.txt"], cwd=tmp, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(tmp, "p.zip")
        if not os.path.exists(path):
            return None
        with zipfile.ZipFile(path) as z:
            info = z.infolist()[0]
        raw = open(path, "rb").read()
        start = info.header_offset + 30 + sum(struct.unpack_from("<HH", raw, info.header_offset + 26))
        return raw[start:start + info.compress_size], info.flag_bits

# The first 200 bytes of TEXT as 7z writes them with PPMd (order 6, 1 MiB,
# restart): `7z a -tzip -mm=PPMd:o=6:mem=1m`. Kept here so the seeds need no 7z.
PPMD_SHORT = bytes.fromhex("05004c251ab2787e170c7b453fc117957342522eb496596857fa24a92062fe4d"
                           "0caab2305c0a1be1f9d71b260a5d4c4d4cd163000005f28d170100")

def method_input(kind, size, packed, flags=0, reduce_factor=1):
    """fuzz_decode_method's input: the decoder (kind: 0 Shrink, 1 Reduce,
    2 Implode, 14 Deflate64, 3 PPMd; 7 bzip2, 11 bzip2 two blocks at once, 15 LZMA) with
    the declared size, the flags, input pieces of
    5 bytes and output pieces of 7, then the method data."""
    first = (size % 16) << 4 | (reduce_factor - 1) << 2 | kind
    return bytes([first, flags, size // 16 & 0xFF, size // 4096, 5, 7]) + packed

def method_entries():
    """Entries of every method beyond stored and deflated data, plain and
    encrypted, and the same with their data cut short."""
    short = TEXT[:200]
    d64_data, d64 = deflate64_entry()
    entries = [Entry("shrink.txt", short, 1, packed=shrink(short))]
    entries += [Entry("reduce%d.txt" % f, short, 1 + f, packed=reduce(short)) for f in range(1, 5)]
    entries += [Entry("implode.txt", short, 6, packed=implode(short)),
                Entry("deflate64.bin", d64_data, 9, packed=d64),
                Entry("bzip2.txt", TEXT, 12, packed=bz2.compress(TEXT)),
                Entry("lzma.txt", TEXT, 14, packed=lzma_entry(TEXT), flags=2),
                Entry("zstd.txt", short, 93, packed=zstd_frame(short)),
                Entry("xz.txt", TEXT, 95, packed=lzma.compress(TEXT, format=lzma.FORMAT_XZ))]
    ppmd = seven_zip_ppmd(TEXT)
    if ppmd:
        entries.append(Entry("ppmd.txt", TEXT, 98, packed=ppmd[0], flags=ppmd[1] & 0x6))
    crypted = [Entry("zc-" + e.name.decode(), e.data, e.method, "zipcrypto", packed=e.packed, flags=e.flags)
               for e in entries[6:9]]
    crypted += [Entry("aes-" + e.name.decode(), e.data, e.method, (3, 1), packed=e.packed, flags=e.flags)
                for e in entries[6:]]
    cut = [Entry("cut-" + e.name.decode(), e.data, e.method, packed=e.packed[:len(e.packed) // 2], flags=e.flags)
           for e in entries]
    return entries, crypted, cut

def method_archives():
    entries, crypted, cut = method_entries()
    return {"methods.zip": raw_archive(entries + crypted)[0], "methods-cut.zip": raw_archive(cut)[0]}

# ------------------------------------------------------------ split sets

def split_set(entries, cuts):
    """The archive of entries as the volumes of a split set cut at the given
    offsets of the single-file layout (each inside the entries' data, before
    the directory, which stays whole in the last volume): the first volume
    starts with the split marker, every record names its volume and the
    offset within it."""
    data, starts, dir_offset = raw_archive(entries, prefix=struct.pack("<I", 0x08074B50))
    bounds = [0] + sorted(cuts) + [dir_offset]
    volume_of = lambda pos: max(i for i, b in enumerate(bounds[:-1]) if b <= pos)
    last = len(bounds) - 1  # the directory's own volume
    buf = bytearray(data)
    pos = dir_offset
    for start in starts:
        v = volume_of(start)
        struct.pack_into("<H", buf, pos + 34, v)
        struct.pack_into("<I", buf, pos + 42, start - bounds[v])
        pos += 46 + sum(struct.unpack_from("<HHH", buf, pos + 28))
    end = pos
    struct.pack_into("<HHHHII", buf, end + 4, last, last, len(entries), len(entries), end - dir_offset, 0)
    volumes = [bytes(buf[bounds[i]:bounds[i + 1]]) for i in range(last)] + [bytes(buf[dir_offset:])]
    return volumes

# ------------------------------------------------------------------ seeds

S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
TEXT = b"Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 12

def noise(size):
    """Bytes that do not compress, the same on every run."""
    out = bytearray()
    while len(out) < size:
        out += hashlib.sha256(len(out).to_bytes(4, "little")).digest()
    return bytes(out[:size])

def archives():
    """name -> archive bytes."""
    a = {
        "empty.zip": library_archive([]),
        "stored.zip": library_archive([("a.txt", b"hello, world\n", S)]),
        "deflated.zip": library_archive([("dir/", b"", S), ("dir/b.txt", b"abcabcabc" * 20, D)], comment=b"note"),
        "zip64.zip": library_archive([("big.bin", bytes(300), D), ("c", b"x", S)], zip64=True),
        "stub.zip": library_archive([("d.txt", b"data", D)], prefix=b"MZ" + bytes(62)),
        "utf8.zip": library_archive([("\u00e1rv\u00edz.txt", "\u0151".encode() * 8, D)]),
        "descriptor.zip": raw_archive([Entry("s.txt", TEXT, 0, descriptor=True),
                                       Entry("d.txt", TEXT, 8, descriptor=True)])[0],
        "traditional.zip": raw_archive([Entry("t0.txt", TEXT, 0, "zipcrypto"), Entry("t8.txt", TEXT, 8, "zipcrypto"),
                                        Entry("td.txt", TEXT, 8, "zipcrypto", descriptor=True)])[0],
        "aes.zip": raw_archive([Entry("a128.txt", TEXT, 8, (1, 2)), Entry("a192.txt", TEXT, 0, (2, 1)),
                                Entry("a256.txt", TEXT, 8, (3, 1)), Entry("a256d.txt", TEXT, 0, (3, 2), True)])[0],
        # Keys derived with those of the entries ahead: AES-256 entries in a
        # row, one of another strength and a plain one between them.
        "aes-batch.zip": raw_archive([Entry("b%d.txt" % i, TEXT[:200 + 30 * i], 8 if i % 2 else 0,
                                            (1, 2) if i == 3 else (3, 2)) for i in range(7)] +
                                     [Entry("plain.txt", b"plain\n", 0), Entry("last.txt", TEXT, 8, (3, 1))])[0],
        "mixed.zip": raw_archive([Entry("plain.txt", b"plain\n", 0), Entry("sub/aes.txt", TEXT, 8, (3, 2)),
                                  Entry("sub/zc.txt", TEXT, 8, "zipcrypto")])[0],
        # Names an extraction must keep below its folder, and a link entry.
        "paths.zip": raw_archive([Entry("../up.txt", b"up", 0), Entry("a/../../b.txt", b"b", 0),
                                  Entry("/abs.txt", b"abs", 0), Entry("a\\..\\..\\c.txt", b"c", 0),
                                  Entry("link", b"../outside", 0, attr=0xA1FF << 16, made_by=0x031E),
                                  Entry("link/x.txt", b"x", 0), Entry("keep/new.txt", b"new", 8), Entry("keep.txt", b"keep", 8),
                                  Entry("a.txt", b"a", 0),
                                  Entry("file/inner.txt", b"i", 0)])[0],
        # An archive made on Unix: modes (a read-only folder with a file in
        # it) and links, one that stays inside and ones that climb out.
        "unix.zip": raw_archive([Entry("run.sh", b"#!/bin/sh\n", 0, attr=0x81ED << 16, made_by=0x031E),
                                 Entry("ro/", b"", 0, attr=0x416D << 16 | 0x10, made_by=0x031E),
                                 Entry("ro/in.txt", b"in", 0, attr=0x8124 << 16, made_by=0x031E),
                                 Entry("rel", b"ro/in.txt", 0, attr=0xA1FF << 16, made_by=0x031E),
                                 Entry("self", b".", 0, attr=0xA1FF << 16, made_by=0x031E),
                                 Entry("chain", b"self/../outside", 0, attr=0xA1FF << 16, made_by=0x031E),
                                 Entry("up", b"../outside", 0, attr=0xA1FF << 16, made_by=0x031E)])[0],
    }
    # Entries whose compressed data reaches the size from which the default
    # inflater body (rather than zlib) decodes them.
    a["large.zip"] = raw_archive([Entry("noise.bin", noise(20000), 8), Entry("noise.aes", noise(18000), 8, (3, 2))])[0]
    a.update(method_archives())
    zipped = zip_tool_archive()
    if zipped:
        a["zip-tool.zip"] = zipped
    return a

def zip_tool_archive():
    """An archive the zip tool wrote with an encrypted entry, when it is
    installed."""
    if not shutil.which("zip"):
        return None
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "f.txt"), "wb") as f:
            f.write(TEXT)
        subprocess.run(["zip", "-q", "-X", "-P", PASSWORD.decode(), "z.zip", "f.txt"], cwd=tmp, check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(tmp, "z.zip")
        return open(path, "rb").read() if os.path.exists(path) else None

def volume_input(volumes, settings=0):
    """fuzz_volumes' input: a settings byte, the count of volumes less one,
    the size of each volume but the last (two bytes each), the bytes."""
    head = bytes([settings, len(volumes) - 1])
    for v in volumes[:-1]:
        head += struct.pack("<H", len(v))
    return head + b"".join(volumes)

def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)

def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    every = archives()
    # The settings bytes each target reads in front of the archive.
    settings = {"fuzz_decode_entry": ("00", "04"), "fuzz_open_archive": ("00", "01"), "fuzz_test_entries": ("00", "01", "02"),
                "fuzz_extract": ("0000", "1200", "2701", "1914", "1c0a", "30c0"), "fuzz_recover": ("00", "01", "02", "03")}
    for name, data in every.items():
        write(os.path.join(out, "common"), name, data)
        for target, values in settings.items():
            for s in values:
                write(os.path.join(out, target), "%s-%s" % (s, name), bytes.fromhex(s) + data)
    # fuzz_decode_entry reads one local header and its data behind its
    # settings byte: each entry of the other methods, its method taken from
    # the header (2), traditional encryption included.
    entries, crypted, cut = method_entries()
    for e in entries + crypted[:3] + cut:
        data, _, dir_offset = raw_archive([e])
        write(os.path.join(out, "fuzz_decode_entry"), "02-" + e.name.decode(), b"\x02" + data[:dir_offset])
    # fuzz_decode_method: the raw data of our own decoders' methods.
    short = TEXT[:200]
    raw = {"shrink": method_input(0, 200, shrink(short)), "reduce3": method_input(1, 200, reduce(short), 0, 3),
           "implode": method_input(2, 200, implode(short)), "ppmd": method_input(3, 200, PPMD_SHORT),
           "ppmd-cut": method_input(3, 200, PPMD_SHORT[:30]),
           "lzma": method_input(15, len(TEXT), lzma_entry(TEXT), 2),
           "lzma-cut": method_input(15, len(TEXT), lzma_entry(TEXT)[:100], 2)}
    d64_data, d64 = deflate64_entry()
    raw["deflate64"] = method_input(14, len(d64_data), d64)
    raw["deflate64-cut"] = method_input(14, len(d64_data), d64[:len(d64) // 2])
    # bzip2: blocks of 100 kB in two streams, on this thread and two at once.
    bzip2 = bz2.compress(TEXT * 4, 1) + bz2.compress(short, 1)
    size = len(TEXT) * 4 + len(short)
    raw["bzip2"] = method_input(7, size, bzip2)
    raw["bzip2-blocks"] = method_input(11, size, bzip2)
    raw["bzip2-cut"] = method_input(7, size, bzip2[:len(bzip2) // 2])
    # Where 7z is installed: words in an order that does not repeat, at
    # order 16 in 1 MiB, which fills the model's memory several times over
    # (restart, and cut-off at -mx=9).
    words = [b"zip", b"entry", b"model", b"order", b"symbol", b"context", b"escape", b"range", b"unit", b"text"]
    babble = b" ".join(words[b % 10] + bytes([48 + b % 7]) for b in noise(16000))
    for name, options in (("ppmd-restart", "-mm=PPMd:o=16:mem=1m"), ("ppmd-cutoff", "-mx=9 -mm=PPMd:o=16:mem=1m")):
        full = seven_zip_ppmd(babble, options)
        if full:
            raw[name] = method_input(3, len(babble), full[0])
    for name, data in raw.items():
        write(os.path.join(out, "fuzz_decode_method"), name, data)
    text_entries = [Entry("v/one.txt", TEXT, 8), Entry("v/two.bin", bytes(range(256)) * 3, 0),
                    Entry("v/three.txt", TEXT, 8, (3, 2))]
    _, starts, dir_offset = raw_archive(text_entries, prefix=b"PK\x07\x08")
    middle = (starts[1] + dir_offset) // 2
    sets = {"two.bin": split_set(text_entries, [starts[1] + 40]),
            "three.bin": split_set(text_entries, [starts[1] + 40, middle]),
            "whole.bin": [every["mixed.zip"]]}
    for name, volumes in sets.items():
        for s in (0, 1, 4):
            write(os.path.join(out, "fuzz_volumes"), "%02x-%s" % (s, name), volume_input(volumes, s))

if __name__ == "__main__":
    main()
