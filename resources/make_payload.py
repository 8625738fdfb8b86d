#!/usr/bin/env python3
"""Builds DataPack.zip, the data package the installer carries as RCDATA 1.

The package has the entry names, counts, sizes, methods, flags and extra fields
of the shipped one; the contents are stand-ins with a realistic
compressibility: pictures are noise behind PNG/JPEG headers, manuals, forms
and master-data tables are Hungarian-looking text, the libraries and the
program are code-like binaries, and the barcode font is a real TrueType Code 39
font.  The archives are written here byte by byte (no zipfile) so that every
header field is under control, and every input is seeded, so two runs give
the same bytes.

The nested packages must come out at exact byte sizes.  Each has one member
whose content length is a knob (a stored picture, an embedded base64 image, a
DLL's resource tail); the knob and, for deflated members, a content seed are
searched until the whole archive hits its size.

Usage: make_payload.py [--out PATH] [--exe PATH] [--without NAME]...
                       [--with-documents]
"""

import argparse
import base64
import bisect
import io
import itertools
import os
import random
import struct
import sys
import zlib


def _import_fonttools():
    """Returns fontTools' builder pieces, running under the system interpreter
    when the current one (a private install) lacks Debian's python3-fonttools."""
    try:
        from fontTools.fontBuilder import FontBuilder
        from fontTools.pens.ttGlyphPen import TTGlyphPen
        from fontTools.ttLib import newTable
        return FontBuilder, TTGlyphPen, newTable
    except ImportError:
        system = "/usr/bin/python3"
        if (os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system)
                and not os.environ.get("ZA_PAYLOAD_REEXEC")):
            os.environ["ZA_PAYLOAD_REEXEC"] = "1"
            os.execv(system, [system] + sys.argv)
        sys.exit("make_payload.py: fontTools is missing (Debian package python3-fonttools)")


# --------------------------------------------------------------------------
# What the package holds
# --------------------------------------------------------------------------

EXE_NAME = "Velmaro.exe"
FONT_NAME = "IDAutomationHC39M_Free.ttf"
MAIN_FORM_ID = 10028

# Top-level entries in archive order with their unpacked sizes.
TOP_LEVEL = [
    (EXE_NAME, 7_916_032),
    ("Kezikonyv.html", 85_106),
    ("Kezikonyv_elemei.zip", 1_035_076),
    ("Adatlap.zip", 72_765),
    ("PyLib.zip", 1_307_443),
    ("Torzs.zip", 1_011_152),
    (FONT_NAME, 42_840),
    ("QOR47LM.html", 146_637),
]
TOP_LEVEL_SIZES = dict(TOP_LEVEL)
DOCUMENTS_NAME = "Dokumentumok.zip"

# --------------------------------------------------------------------------
# ZIP writing
# --------------------------------------------------------------------------

LOCAL_HEADER_SIG = 0x04034B50
CENTRAL_HEADER_SIG = 0x02014B50
END_RECORD_SIG = 0x06054B50
LOCAL_HEADER_LEN = 30     # + name + extra
CENTRAL_HEADER_LEN = 46   # + name + extra + comment
END_RECORD_LEN = 22       # + comment

STORED, DEFLATED = 0, 8
VERSION_MADE_BY = 20      # high byte 0: MS-DOS attribute semantics
VERSION_NEEDED = 20
ATTR_ARCHIVE = 0x20
FLAG_MAX_COMPRESSION = 0x0002   # deflate option bits 1-2 = 01: maximum compression

UNICODE_NAME_ID = 0x554E        # "NU"
UNICODE_NAME_SIG = 0x5843554E   # "NUCX"


def dos_stamp(year, month, day, hour, minute, second=0):
    """(time, date) in MS-DOS form; seconds have a two-second resolution."""
    return ((hour << 11) | (minute << 5) | (second // 2),
            ((year - 1980) << 9) | (month << 5) | day)


def raw_deflate(data, level):
    """Deflate without zlib header or trailer, as ZIP members hold it."""
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(data) + c.flush()


def unicode_name_block(name):
    """The 0x554E extra block: "NUCX", UTF-16 unit count, UTF-16LE name."""
    units = name.encode("utf-16-le")
    payload = struct.pack("<II", UNICODE_NAME_SIG, len(units) // 2) + units
    return struct.pack("<HH", UNICODE_NAME_ID, len(payload)) + payload


class Member:
    """One archive entry, compressed once on creation."""

    def __init__(self, name, data, stamp, method=DEFLATED, flags=0, level=6,
                 unicode_name=False):
        self.name = name
        self.name_bytes = name.encode("ascii")
        self.data = bytes(data)
        self.stamp = stamp
        self.method = method
        self.flags = flags
        self.crc = zlib.crc32(self.data)
        self.payload = self.data if method == STORED else raw_deflate(self.data, level)
        self.extra = unicode_name_block(name) if unicode_name else b""

    def record_size(self):
        """Bytes this entry takes in the archive: local header, data and
        central header."""
        named = len(self.name_bytes) + len(self.extra)
        return LOCAL_HEADER_LEN + CENTRAL_HEADER_LEN + 2 * named + len(self.payload)


def archive_size(members):
    return sum(m.record_size() for m in members) + END_RECORD_LEN


def pack_zip(members):
    """Writes members as a single-volume archive without comments, data
    descriptors or ZIP64 records."""
    out = bytearray()
    central = bytearray()
    for m in members:
        offset = len(out)
        time, date = m.stamp
        out += struct.pack("<IHHHHHIIIHH", LOCAL_HEADER_SIG, VERSION_NEEDED, m.flags,
                           m.method, time, date, m.crc, len(m.payload), len(m.data),
                           len(m.name_bytes), len(m.extra))
        out += m.name_bytes + m.extra + m.payload
        central += struct.pack("<IHHHHHHIIIHHHHHII", CENTRAL_HEADER_SIG, VERSION_MADE_BY,
                               VERSION_NEEDED, m.flags, m.method, time, date, m.crc,
                               len(m.payload), len(m.data), len(m.name_bytes),
                               len(m.extra), 0, 0, 0, ATTR_ARCHIVE, offset)
        central += m.name_bytes + m.extra
    directory_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", END_RECORD_SIG, 0, 0, len(members), len(members),
                       len(central), directory_offset, 0)
    assert len(out) == archive_size(members)
    return bytes(out)


def _fitted(fixed, member, what):
    if os.environ.get("ZA_PAYLOAD_VERBOSE"):
        print(f"{what}: {member.name} {len(member.data)} bytes, {len(member.payload)} packed",
              file=sys.stderr)
    return fixed + [member]


def fit_archive(fixed, make_member, target, start, what):
    """Returns the members `fixed` plus the member make_member(n, seed) for
    which the archive is exactly `target` bytes long.

    The knob n grows the member's content; its compressed size follows only
    roughly, so n is first brought close by slope steps and then a small
    neighbourhood of n is tried with several content seeds until one hits
    the byte exactly.
    """
    fixed_size = archive_size(fixed)

    def size(n, seed):
        return fixed_size + make_member(n, seed).record_size()

    n, s = start, size(start, 0)
    prev = None
    for _ in range(60):
        d = target - s
        if d == 0:
            return _fitted(fixed, make_member(n, 0), what)
        if abs(d) <= 8:
            break
        slope = 1.0
        if prev and prev[0] != n:
            slope = min(4.0, max(0.25, (s - prev[1]) / (n - prev[0])))
        prev = (n, s)
        n = n + int(round(d / slope))
        if n < 0:
            sys.exit(f"make_payload.py: {what} is already larger than {target} bytes")
        s = size(n, 0)
    for dn in sorted(range(-24, 25), key=lambda v: (abs(v), v)):
        if n + dn < 0:
            continue
        for seed in range(64):
            if size(n + dn, seed) == target:
                return _fitted(fixed, make_member(n + dn, seed), what)
    sys.exit(f"make_payload.py: cannot bring {what} to exactly {target} bytes")


# --------------------------------------------------------------------------
# Hungarian-looking text
# --------------------------------------------------------------------------

WORDS = """
a az és hogy nem is meg egy vagy csak már kell lehet illetve valamint amely
amelyet ha akkor szerint alapján esetén részére között után előtt során alatt
pályázat pályázó pályázati támogatás támogatási kérelem kérelmet benyújtás
benyújtani határidő határidőig kedvezményezett költségvetés önrész elszámolás
adatlap adatlapot kitöltés kitöltése kitöltőprogram mező mezőbe mezőt
nyilatkozat nyilatkozatot melléklet mellékletek beruházás fejlesztés
vállalkozás vállalkozások önkormányzat program programban jogosult
feltétel feltételek összeg összegét forint igénylés hiánypótlás értékelés
döntés szerződés projekt projektet megvalósítás időszak tevékenység
tevékenységek eszköz eszközök beszerzés személyi jellegű ráfordítás
mentés mentése nyomtatás ellenőrzés ellenőrzése hibaüzenet gomb gombra menü
menüpont ablak ablakban fájl fájlt űrlap űrlapot azonosító adószám székhely
képviselő aláírás dátum dátumot megadni megadott kiválasztani kiválasztott
kattintson kattintva megjelenik megjelenő lista listából adatok adatait
rögzíteni rögzített módosítani törölni új régi első második további összes
elektronikus papír alapú postai úton kézbesítés beérkezés iktatás
regisztráció regisztrációs szám kód megnevezés leírás részletes rövid
támogatható nem támogatható elszámolható költség költségek százalék arány
mértéke legfeljebb legalább között megyei regionális országos hazai uniós
forrás forrásból keret keretösszeg ütemezés mérföldkő indikátor célérték
fenntartás fenntartási kötelezettség biztosíték előleg kifizetés
""".split()

SYLLABLES = """
bala ton szent fal egy há za kér vár hegy fa lva lak te lek ma gyar
ör mező kis nagy al fel bük ke resz tes sár ré tet szé kes fe hér
dom bó vár szeg hal om pusz ta ber ény kö rös ti sza du na rá ba
""".split()


class Prose:
    """Seeded generator of Hungarian-looking words, sentences and names.

    Words are drawn with Zipf-like weights so that the text compresses about
    as well as real prose does.
    """

    def __init__(self, seed):
        self.rng = random.Random(seed)
        weights = [1.0 / (i + 2) for i in range(len(WORDS))]
        self.cum = list(itertools.accumulate(weights))

    def word(self):
        r = self.rng.random() * self.cum[-1]
        return WORDS[min(bisect.bisect(self.cum, r), len(WORDS) - 1)]

    def words(self, n):
        return " ".join(self.word() for _ in range(n))

    def sentence(self, lo=6, hi=16):
        text = self.words(self.rng.randint(lo, hi))
        return text[0].upper() + text[1:] + ("." if self.rng.random() < 0.92 else "!")

    def paragraph(self, lo=2, hi=6):
        return " ".join(self.sentence() for _ in range(self.rng.randint(lo, hi)))

    def title(self):
        text = self.words(self.rng.randint(2, 5))
        return text[0].upper() + text[1:]

    def place(self):
        name = "".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.randint(2, 4)))
        return name[0].upper() + name[1:]


def exact_filler(prose, n, opening="<p class=MsoNormal>", closing="</p>\r\n"):
    """A paragraph of exactly n characters, padded with blanks; a gap too
    short for a paragraph is all blanks."""
    if n < len(opening) + len(closing) + 24:
        return " " * n
    room = n - len(opening) - len(closing)
    words = []
    while True:
        word = prose.word()
        if len(" ".join(words + [word])) + 1 > room:
            break
        words.append(word)
    text = " ".join(words)
    return opening + (text[:1].upper() + text[1:] + ".").ljust(room) + closing


def encode_exact(text, size, what):
    data = text.encode("cp1250")
    if len(data) != size:
        sys.exit(f"make_payload.py: {what} came out at {len(data)} bytes instead of {size}")
    return data


HTML_HEAD = """<html>\r
<head>\r
<meta http-equiv=Content-Type content="text/html; charset=windows-1250">\r
<title>{title}</title>\r
<style>\r
<!--\r
 p.MsoNormal, li.MsoNormal {{margin:0cm; margin-bottom:.0001pt; font-size:12.0pt; font-family:"Times New Roman";}}\r
 h1 {{margin-top:12.0pt; margin-bottom:3.0pt; page-break-after:avoid; font-size:16.0pt; font-family:Arial;}}\r
 h2 {{margin-top:12.0pt; margin-bottom:3.0pt; page-break-after:avoid; font-size:14.0pt; font-family:Arial; font-style:italic;}}\r
 table.MsoTableGrid {{border:solid windowtext 1.0pt; font-size:10.0pt; font-family:"Times New Roman";}}\r
-->\r
</style>\r
</head>\r
<body lang=HU style='tab-interval:35.4pt'>\r
<div class=Section1>\r
"""
HTML_TAIL = "</div>\r\n</body>\r\n</html>\r\n"


def html_paragraph(prose):
    return f"<p class=MsoNormal style='text-align:justify'>{prose.paragraph()}</p>\r\n"


def html_list(prose):
    items = "".join(f"<li class=MsoNormal>{prose.sentence(3, 9)}</li>\r\n"
                    for _ in range(prose.rng.randint(3, 7)))
    return f"<ul style='margin-top:0cm' type=disc>\r\n{items}</ul>\r\n"


def html_document(prose, title, size, blocks):
    """An HTML page of exactly `size` bytes: the given blocks, then prose
    paragraphs up to the size."""
    parts = [HTML_HEAD.format(title=title)]
    used = len(parts[0]) + len(HTML_TAIL)
    for block in blocks:
        parts.append(block)
        used += len(block)
    while True:
        text = html_paragraph(prose) if prose.rng.random() < 0.8 else html_list(prose)
        if used + len(text) > size - 400:
            break
        parts.append(text)
        used += len(text)
    parts.append(exact_filler(prose, size - used))
    parts.append(HTML_TAIL)
    return encode_exact("".join(parts), size, title)


# --------------------------------------------------------------------------
# Binary stand-ins
# --------------------------------------------------------------------------

# Maps uniform random bytes onto the skewed byte frequencies of machine code
# (many zeros, 0xFF, common opcodes), so the stand-ins compress like code.
_CODE_BYTES = bytes([0x00] * 48 + [0xFF] * 12 + [0x8B] * 8 + [0x89] * 6 + [0x48] * 6
                    + [0xE8] * 4 + [0x0F] * 4 + [0x83] * 4 + [0x45] * 4 + [0x24] * 4
                    + [0xC3, 0xCC, 0x50, 0x51, 0x52, 0x53, 0x55, 0x56, 0x57, 0x58] * 2
                    + list(range(256))[:136])
assert len(_CODE_BYTES) == 256


def code_like(rng, n, words=(), snippets=1200, repeat=0.78):
    """n bytes resembling compiled code: skewed bytes in which snippets
    recur.  The defaults pack to about half the size with deflate; fewer
    snippets repeated more often pack tighter."""
    pool = [rng.randbytes(rng.randint(6, 40)).translate(_CODE_BYTES) for _ in range(snippets)]
    pool += [w.encode("ascii") + b"\x00" for w in words]
    parts, total = [], 0
    while total < n:
        if rng.random() < repeat:
            chunk = pool[rng.randrange(len(pool))]
        else:
            chunk = rng.randbytes(rng.randint(4, 28)).translate(_CODE_BYTES)
        parts.append(chunk)
        total += len(chunk)
    return b"".join(parts)[:n]


def pe_header(rng, dll):
    """The first 1024 bytes of a PE file: DOS header and stub, PE signature,
    COFF and optional header stand-ins, zero padding."""
    head = bytearray(0x400)
    head[0:2] = b"MZ"
    struct.pack_into("<HHHHHHHHH", head, 2, 0x90, 3, 0, 4, 0, 0xFFFF, 0, 0xB8, 0)
    struct.pack_into("<I", head, 0x3C, 0x100)
    stub = (b"\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21\xb8\x01\x4c\xcd\x21"
            b"This program cannot be run in DOS mode.\r\r\n$")
    head[0x40:0x40 + len(stub)] = stub
    head[0x100:0x104] = b"PE\x00\x00"
    characteristics = 0x2102 if dll else 0x0102
    struct.pack_into("<HHIIIHH", head, 0x104, 0x14C, 4, 0x4B9E1A20, 0, 0, 0xE0, characteristics)
    head[0x118:0x1F8] = rng.randbytes(0xE0).translate(_CODE_BYTES)
    for i, section in enumerate((b".text", b".rdata", b".data", b".rsrc")):
        head[0x1F8 + 40 * i:0x1F8 + 40 * i + len(section)] = section
    return bytes(head)


def program_image(seed, size):
    """The placeholder program: a PE header followed by code-like bytes that
    pack to about 37%, as the shipped program does."""
    rng = random.Random(seed)
    head = pe_header(rng, dll=False)
    return head + code_like(rng, size - len(head), MODULE_WORDS, snippets=950, repeat=0.86)


def png_image(rng, size):
    """A PNG of exactly `size` bytes whose image data is noise, as the
    already-deflated IDAT of a real picture is."""
    width = rng.randint(240, 760)
    height = max(24, size * 3 // (width * 2))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    tail = chunk(b"IEND", b"")
    idat_len = size - len(head) - len(tail) - 12
    assert idat_len > 0
    return head + chunk(b"IDAT", rng.randbytes(idat_len)) + tail


def jpeg_image(rng, size):
    """A baseline JPEG of exactly `size` bytes: JFIF, quantisation, frame and
    scan headers around noise entropy data (0xFF avoided so no marker
    appears inside)."""
    width = rng.randint(320, 1024)
    height = width * 3 // 4

    def segment(marker, data):
        return struct.pack(">BBH", 0xFF, marker, len(data) + 2) + data

    quant = bytes(min(255, 2 + i // 3 + rng.randint(0, 3)) for i in range(64))
    head = (b"\xff\xd8"
            + segment(0xE0, b"JFIF\x00\x01\x01\x01\x00\x60\x00\x60\x00\x00")
            + segment(0xDB, b"\x00" + quant) + segment(0xDB, b"\x01" + quant[::-1])
            + segment(0xC0, struct.pack(">BHHB", 8, height, width, 3) + b"\x01\x22\x00\x02\x11\x01\x03\x11\x01")
            + segment(0xC4, b"\x00" + bytes([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]) + bytes(range(12)))
            + segment(0xDA, b"\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00"))
    body_len = size - len(head) - 2
    assert body_len > 0
    return head + rng.randbytes(body_len).replace(b"\xff", b"\xfe") + b"\xff\xd9"


MODULE_WORDS = """
__init__ __name__ __doc__ __file__ __builtins__ self args kwargs None True
False object getattr setattr isinstance len range str int dict list tuple
append join split strip replace encode decode open read write close path
exists error os sys re string codecs types stat copy_reg warnings linecache
""".split()


def compiled_module(rng, name, size):
    """A compiled module of the 2.5-era runtime: magic, time stamp, then
    marshalled code (code-like bytes with identifier strings)."""
    head = b"\xb3\xf2\r\n" + struct.pack("<I", 0x4B9E1A20) + b"c"
    words = MODULE_WORDS + [name, f"<module {name}>", f"{name}.py"]
    return head + code_like(rng, size - len(head), words=words)


# --------------------------------------------------------------------------
# Barcode font
# --------------------------------------------------------------------------

# Code 39: a character is 5 bars and 4 spaces, 3 of the 9 elements wide.
# For the 40 regular characters the bar pattern follows the column and the
# space pattern the row of this table; "$/+%" have narrow bars and three
# wide spaces.
CODE39_ROWS = ["1234567890", "ABCDEFGHIJ", "KLMNOPQRST", "UVWXYZ-. *"]
CODE39_BARS = ["10001", "01001", "11000", "00101", "10100",
               "01100", "00011", "10010", "01010", "00110"]
CODE39_SPACES = ["0100", "0010", "0001", "1000"]
CODE39_SPECIAL = {"$": "1110", "/": "1101", "+": "1011", "%": "0111"}

GLYPH_NAMES = {
    "-": "hyphen", ".": "period", " ": "space", "*": "asterisk",
    "$": "dollar", "/": "slash", "+": "plus", "%": "percent",
    "0": "zero", "1": "one", "2": "two", "3": "three", "4": "four",
    "5": "five", "6": "six", "7": "seven", "8": "eight", "9": "nine",
}


def code39_pattern(ch):
    """The 9 elements (bar, space, bar, ...) of a character, 1 = wide."""
    if ch in CODE39_SPECIAL:
        bars, spaces = "00000", CODE39_SPECIAL[ch]
    else:
        row = next(r for r, chars in enumerate(CODE39_ROWS) if ch in chars)
        bars, spaces = CODE39_BARS[CODE39_ROWS[row].index(ch)], CODE39_SPACES[row]
    return "".join(b + s for b, s in zip(bars, spaces)) + bars[4]


CODE39_CHARS = "".join(CODE39_ROWS) + "".join(CODE39_SPECIAL)

FONT_UPM = 2048
FONT_NARROW = 82
FONT_WIDE = 205          # 2.5 times the narrow element
FONT_BAR_TOP = 1638
FONT_STAMP = 0xC6B2D580  # 2009-06-01, seconds since 1904
FONT_LICENSE = (
    "This barcode font is free to use, copy and redistribute together with the "
    "electronic grant application form filler, for printing the identifiers of "
    "application forms. It may not be sold on its own. The font is provided "
    "as is, without warranty of any kind; the authors are not liable for any "
    "damage arising from its use.")
FONT_LICENSE_HU = (
    "Ez a vonalkód betűtípus az elektronikus pályázati kitöltőprogrammal együtt "
    "szabadon használható, másolható és továbbadható a pályázati adatlapok "
    "azonosítóinak nyomtatásához. Önmagában nem értékesíthető. A betűtípust "
    "úgy adjuk, ahogy van, bármiféle jótállás nélkül; a szerzők nem felelnek a "
    "használatából eredő károkért.")
FONT_DESCRIPTION = (
    "Code 39 (3 of 9) barcode font. Each of the 43 data characters 0-9, A-Z, "
    "space, - . $ / + % and the start/stop character * is drawn as its five "
    "bars and four spaces with a narrow gap after it; lower-case letters give "
    "the same bars as upper-case. Type *10028* for the code of form 10028. "
    "Print at 12 points or larger for reliable scanning.")


def font_file(size):
    """A TrueType Code 39 font of exactly `size` bytes.

    The outlines are a few kilobytes; the rest is what fonts usually carry:
    device metrics for the sizes it is hinted for (hdmx) and names, license
    and description in English and Hungarian for both Mac and Windows.  The
    Windows sample text (repeated barcode characters) is the last knob.
    """
    FontBuilder, TTGlyphPen, newTable = _import_fonttools()
    advance = 7 * FONT_NARROW + 3 * FONT_WIDE

    def bars_glyph(pattern):
        pen = TTGlyphPen(None)
        x = 0
        for i, wide in enumerate(pattern):
            width = FONT_WIDE if wide == "1" else FONT_NARROW
            if i % 2 == 0:   # clockwise rectangle: an outer contour
                pen.moveTo((x, 0))
                pen.lineTo((x, FONT_BAR_TOP))
                pen.lineTo((x + width, FONT_BAR_TOP))
                pen.lineTo((x + width, 0))
                pen.closePath()
            x += width
        return pen.glyph()

    def notdef_glyph():
        pen = TTGlyphPen(None)
        for (x0, y0, x1, y1), outer in (((100, 0, advance - 100, FONT_BAR_TOP), True),
                                        ((180, 80, advance - 180, FONT_BAR_TOP - 80), False)):
            points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
            if not outer:
                points.reverse()
            pen.moveTo(points[0])
            for p in points[1:]:
                pen.lineTo(p)
            pen.closePath()
        return pen.glyph()

    names = [GLYPH_NAMES.get(ch, ch) for ch in CODE39_CHARS]
    glyphs = {".notdef": notdef_glyph()}
    glyphs.update((GLYPH_NAMES.get(ch, ch), bars_glyph(code39_pattern(ch))) for ch in CODE39_CHARS)
    cmap = {ord(ch): GLYPH_NAMES.get(ch, ch) for ch in CODE39_CHARS}
    cmap.update({ord(ch.lower()): ch for ch in CODE39_CHARS if ch.isalpha()})

    def build(sample_len):
        fb = FontBuilder(FONT_UPM, isTTF=True)
        fb.updateHead(created=FONT_STAMP, modified=FONT_STAMP, fontRevision=1.0)
        fb.setupGlyphOrder([".notdef"] + names)
        fb.setupCharacterMap(cmap)
        fb.setupGlyf(glyphs)
        fb.setupHorizontalMetrics({name: (advance, 0) for name in glyphs})
        fb.setupHorizontalHeader(ascent=FONT_BAR_TOP, descent=-410)
        family = "IDAutomationHC39M"
        fb.setupNameTable({
            "copyright": {"en": "Stand-in barcode font of the form filler package, 2009.",
                          "hu": "A kitöltőprogram csomagjának vonalkód betűtípusa, 2009."},
            "familyName": family,
            "styleName": {"en": "Regular", "hu": "Normál"},
            "uniqueFontIdentifier": f"{family}:Version 1.00:2009",
            "fullName": {"en": f"{family} Regular", "hu": f"{family} Normál"},
            "version": "Version 1.00",
            "psName": family,
            "manufacturer": "Velmaro form filler",
            "description": {"en": FONT_DESCRIPTION, "hu": FONT_DESCRIPTION},
            "licenseDescription": {"en": FONT_LICENSE, "hu": FONT_LICENSE_HU},
        })
        sample = ("*" + CODE39_CHARS.replace("*", "") + "*") * (sample_len // 44 + 1)
        fb.font["name"].setName(sample[:sample_len], 19, 3, 1, 0x409)
        fb.setupOS2(sTypoAscender=FONT_BAR_TOP, sTypoDescender=-410, usWinAscent=FONT_BAR_TOP,
                    usWinDescent=410, achVendID="VLMR", fsType=0)
        fb.setupPost(keepGlyphNames=True)
        hdmx = newTable("hdmx")
        hdmx.hdmx = {ppem: {name: (advance * ppem + FONT_UPM // 2) // FONT_UPM for name in glyphs}
                     for ppem in range(6, 256)}
        fb.font["hdmx"] = hdmx
        gasp = newTable("gasp")
        gasp.gaspRange = {8: 0x000A, 16: 0x0005, 0xFFFF: 0x000F}
        gasp.version = 1
        fb.font["gasp"] = gasp
        buf = io.BytesIO()
        fb.save(buf)
        return buf.getvalue()

    # The name table grows by 2 bytes per sample character and the file by
    # the table's length rounded up to 4, so one of any 2 neighbours fits.
    n = 0
    data = build(n)
    n = max(0, (size - len(data)) // 2)
    for candidate in sorted(range(n - 8, n + 9), key=lambda v: abs(v - n)):
        if candidate >= 0:
            data = build(candidate)
            if len(data) == size:
                return data
    sys.exit(f"make_payload.py: the font does not come out at {size} bytes")


# --------------------------------------------------------------------------
# Nested packages
# --------------------------------------------------------------------------

def manual_pictures():
    """(name, is_png, stored) of the 56 pictures: 33 PNG and 23 JPEG, five of
    them stored by the archiver that made the package."""
    rng = random.Random(5601)
    kinds = [True] * 33 + [False] * 23
    rng.shuffle(kinds)
    stored = set(rng.sample(range(56), 5))
    return [(f"image{i + 1:03d}.{'png' if png else 'jpg'}", png, i in stored)
            for i, png in enumerate(kinds)]


def manual_pictures_zip(target):
    rng = random.Random(5602)
    pictures = manual_pictures()

    def stamp_of(i):
        return dos_stamp(2009, 5, 18, 14, 2 + i // 30, (i * 2) % 60)

    knob_index = next(i for i, (_, _, stored) in enumerate(pictures) if stored)
    sizes = [int(min(70_000, max(2_500, rng.lognormvariate(9.6, 0.6)))) for _ in pictures]
    # Scale the other pictures so that about 20 kB are left for the knob.
    others = sum(s for i, s in enumerate(sizes) if i != knob_index)
    scale = (target - 20_000 - 56 * 100) / others
    members = []
    for i, (name, png, stored) in enumerate(pictures):
        if i == knob_index:
            continue
        size = int(sizes[i] * scale)
        data = png_image(rng, size) if png else jpeg_image(rng, size)
        members.append(Member(name, data, stamp_of(i), method=STORED if stored else DEFLATED))
    name, png, _ = pictures[knob_index]

    def knob(n, seed):
        r = random.Random(f"picture-{seed}")
        data = png_image(r, n) if png else jpeg_image(r, n)
        return Member(name, data, stamp_of(knob_index), method=STORED)

    members = fit_archive(members, knob, target, 20_000, "Kezikonyv_elemei.zip")
    members.sort(key=lambda m: m.name)
    return pack_zip(members)


def manual_html(size):
    prose = Prose(851)
    blocks = ["<h1>Az elektronikus pályázati kitöltőprogram felhasználói kézikönyve</h1>\r\n"]
    pictures = manual_pictures()
    budget = (size - 3_000) // len(pictures)
    chapter = 0
    for i, (name, png, _) in enumerate(pictures):
        if i % 7 == 0:
            chapter += 1
            blocks.append(f"<h1>{chapter}. {prose.title()}</h1>\r\n")
        elif i % 3 == 0:
            blocks.append(f"<h2>{chapter}.{i % 7}. {prose.title()}</h2>\r\n")
        block = ""
        while len(block) < budget - 400:
            block += html_paragraph(prose) if prose.rng.random() < 0.75 else html_list(prose)
        width = prose.rng.randint(300, 600)
        block += (f"<p class=MsoNormal align=center style='text-align:center'>"
                  f"<img width={width} height={width * 3 // 4} src=\"Kezikonyv_elemei/{name}\" "
                  f"alt=\"{i + 1}. ábra\"></p>\r\n"
                  f"<p class=MsoNormal align=center style='text-align:center'><i>{i + 1}. ábra: "
                  f"{prose.title()}</i></p>\r\n")
        blocks.append(block)
    return html_document(prose, "Kitöltőprogram – Felhasználói kézikönyv", size, blocks)


def call_html(size):
    """The grant call: sections of prose with tables of amounts and dates."""
    prose = Prose(4747)
    blocks = ["<h1>Pályázati felhívás – QOR47LM</h1>\r\n"]
    for section in range(1, 25):
        blocks.append(f"<h1>{section}. {prose.title()}</h1>\r\n")
        for _ in range(prose.rng.randint(3, 8)):
            blocks.append(html_paragraph(prose))
        if section % 3 == 0:
            rows = "".join(
                f"<tr><td>{prose.title()}</td><td align=right>"
                f"{prose.rng.randint(1, 900) * 100_000:,} Ft".replace(",", " ")
                + f"</td><td>{2010 + prose.rng.randint(0, 3)}. "
                f"{prose.rng.randint(1, 12):02d}. {prose.rng.randint(1, 28):02d}.</td></tr>\r\n"
                for _ in range(prose.rng.randint(5, 15)))
            blocks.append(f"<table class=MsoTableGrid border=1 cellspacing=0 cellpadding=0>\r\n{rows}</table>\r\n")
    return html_document(prose, "Pályázati felhívás", size, blocks)


XML_HEAD = '<?xml version="1.0" encoding="windows-1250"?>\r\n'

FORMS = [(1, MAIN_FORM_ID), (2, 10029), (3, 10031), (4, 10034), (5, 10040), (6, 10041)]


def form_layout(prose, n, form_id, logo):
    lines = [XML_HEAD, f'<urlap azon="{form_id}" sorszam="{n}" verzio="3.12">\r\n',
             f' <logo tipus="image/png">{logo}</logo>\r\n']
    field = 0
    for page in range(1, prose.rng.randint(3, 5)):
        lines.append(f' <lap sorszam="{page}" cim="{prose.title()}">\r\n')
        for _ in range(prose.rng.randint(10, 24)):
            field += 1
            lines.append(
                f'  <mezo azon="F{form_id}_{field:04d}" felirat="{prose.title()}" '
                f'x="{prose.rng.randint(2, 150)}" y="{prose.rng.randint(10, 280)}" '
                f'sz="{prose.rng.randint(10, 180)}" m="6" '
                f'tipus="{prose.rng.choice(["szoveg", "szam", "datum", "lista", "jelolo"])}"/>\r\n')
        lines.append(" </lap>\r\n")
    lines.append("</urlap>\r\n")
    return "".join(lines).encode("cp1250")


def form_model(prose, form_id):
    lines = [XML_HEAD, f'<adatmodell urlap="{form_id}">\r\n']
    for field in range(1, prose.rng.randint(30, 80)):
        kind = prose.rng.choice("CNDL")
        rule = prose.rng.choice(["", f' min="0" max="{prose.rng.randint(1, 999) * 1000}"',
                                 f' kepl="F{form_id}_{prose.rng.randint(1, 99):04d}+F{form_id}_{prose.rng.randint(1, 99):04d}"'])
        lines.append(f' <elem azon="F{form_id}_{field:04d}" tipus="{kind}" hossz="{prose.rng.randint(1, 250)}" '
                     f'kotelezo="{prose.rng.choice("IN")}"{rule} hiba="{prose.sentence(4, 9)}"/>\r\n')
    lines.append("</adatmodell>\r\n")
    return "".join(lines).encode("cp1250")


def form_tables(prose, form_id):
    lines = [XML_HEAD, f'<tablak urlap="{form_id}">\r\n']
    for t in range(prose.rng.randint(2, 6)):
        lines.append(f' <tabla nev="L{form_id}_{t + 1:02d}" cim="{prose.title()}">\r\n')
        for row in range(prose.rng.randint(5, 40)):
            lines.append(f'  <sor kod="{row + 1:03d}" szoveg="{prose.title()}"/>\r\n')
        lines.append(" </tabla>\r\n")
    lines.append("</tablak>\r\n")
    return "".join(lines).encode("cp1250")


def noise_base64(seed, n):
    """n base64 characters of a noise PNG (an embedded logo or crest)."""
    r = random.Random(seed)
    raw = png_image(r, max(64, n * 3 // 4 + 3))
    return base64.b64encode(raw).decode("ascii")[:n]


def forms_zip(target, call_page):
    prose = Prose(10028)
    stamp = dos_stamp(2010, 2, 26, 11, 40)
    members = []
    for n, form_id in FORMS:
        stem = f"FORM-{n}-{form_id}"
        if form_id != MAIN_FORM_ID:
            members.append(Member(f"{stem}.pal", form_layout(prose, n, form_id, noise_base64(form_id, 1_200)),
                                  stamp, unicode_name=True))
        members.append(Member(f"{stem}.dm", form_model(prose, form_id), stamp, unicode_name=True))
        members.append(Member(f"{stem}.xta", form_tables(prose, form_id), stamp, unicode_name=True))
    members.append(Member("QOR47LM.html", call_page, stamp, unicode_name=True))
    layout_seed = prose.rng.random()

    def knob(n, seed):
        p = Prose(f"{layout_seed}-{seed}")
        logo = noise_base64(f"logo-{seed}", n)
        return Member(f"FORM-1-{MAIN_FORM_ID}.pal", form_layout(p, 1, MAIN_FORM_ID, logo), stamp,
                      unicode_name=True)

    members = fit_archive(members, knob, target, 3_000, "Adatlap.zip")
    order = {f"FORM-{n}-{form_id}.{ext}": (n, i) for n, form_id in FORMS for i, ext in enumerate(("pal", "dm", "xta"))}
    members.sort(key=lambda m: order.get(m.name, (99, 0)))
    return pack_zip(members)


PYLIB_MODULES = ["UserDict", "codecs", "copy_reg", "genericpath", "linecache", "locale",
                 "ntpath", "os", "re", "site", "sre_compile", "sre_constants", "sre_parse",
                 "stat", "string", "struct", "traceback", "types", "warnings"]
PYLIB_MARKER = "20090518"


def pylib_zip(target):
    rng = random.Random(2501)
    stamp = dos_stamp(2009, 5, 18, 9, 12)

    def entry(name, data):
        return Member(name, data, stamp, flags=FLAG_MAX_COMPRESSION, level=9)

    members = [entry(PYLIB_MARKER, b"")]
    for module in PYLIB_MODULES:
        members.append(entry(f"{module}.pyc", compiled_module(rng, module, rng.randint(6_000, 48_000))))
    helper = pe_header(rng, dll=True)
    members.append(entry("pywintypes25.dll", helper + code_like(rng, 102_400 - len(helper), MODULE_WORDS)))
    runtime_head = pe_header(rng, dll=True)
    runtime_code = code_like(rng, 1_970_176 - len(runtime_head), MODULE_WORDS)

    def knob(n, seed):
        # The runtime's resource section (version info, compressed tables) is
        # incompressible; its length tunes the package size.
        tail = random.Random(f"rsrc-{seed}").randbytes(n)
        return entry("python25.dll", runtime_head + runtime_code + tail)

    members = fit_archive(members, knob, target, 30_000, "PyLib.zip")
    members.sort(key=lambda m: m.name.lower())
    return pack_zip(members)


TABLE_SUBJECTS = [
    "MEGYE", "TELEPULES", "KISTERSEG", "REGIO", "IRSZAM", "TEAOR", "PENZNEM", "ORSZAG",
    "ADONEM", "GAZDFORMA", "JOGALLAS", "KOLTSEGNEM", "TEVEKENYSEG", "BANK", "MERTEKEGYSEG",
    "FORRAS", "CELTERULET", "INDIKATOR", "HATARIDO", "KEDVEZMENY", "EVSZAM", "NYELV",
    "VEGZETTSEG", "FOGLALKOZAS", "KAMARA", "HIVATAL", "UGYFELKAPU", "DOKUMENTUM",
]


def master_table(prose, name, rows):
    lines = [XML_HEAD, f'<torzs nev="{name}" verzio="2010.02.26" sorok="{rows}">\r\n']
    for row in range(1, rows + 1):
        lines.append(f' <sor kod="{row:05d}" megnevezes="{prose.place() if prose.rng.random() < 0.5 else prose.title()}" '
                     f'csoport="{prose.rng.randint(1, 40):02d}" ervenyes="{2000 + prose.rng.randint(0, 9)}0101" '
                     f'ertek="{prose.rng.randint(0, 99999)}"/>\r\n')
    lines.append("</torzs>\r\n")
    return "".join(lines).encode("cp1250")


def crest_table(seed, n):
    """The table of county crests: 20 rows with base64 images; the last
    crest's length is the knob."""
    prose = Prose(f"crest-{seed}")
    lines = [XML_HEAD, '<torzs nev="T083_CIMER" verzio="2010.02.26" sorok="20">\r\n']
    for row in range(1, 21):
        length = n if row == 20 else random.Random(f"crest-{row}").randint(3_500, 8_000)
        lines.append(f' <sor kod="{row:02d}" megnevezes="{prose.place()}" '
                     f'kep="{noise_base64(f"crest-{row}-{seed if row == 20 else 0}", length)}"/>\r\n')
    lines.append("</torzs>\r\n")
    return "".join(lines).encode("cp1250")


def master_data_zip(target):
    stamp = dos_stamp(2010, 2, 26, 8, 15)
    names = [f"T{i:03d}_{TABLE_SUBJECTS[(i - 1) % len(TABLE_SUBJECTS)]}.xta" for i in range(1, 83)]
    weights = [random.Random(f"rows-{name}").lognormvariate(0.0, 1.0) for name in names]

    def tables(scale):
        prose = Prose(83)
        return [Member(name, master_table(prose, name[:-4], max(8, int(w * scale))), stamp,
                       unicode_name=True)
                for name, w in zip(names, weights)]

    # Row counts are scaled twice so that the tables leave about 110 kB of
    # the package to the crest table whatever the compressor makes of them.
    budget = target - 110_000
    scale = 300.0
    for _ in range(2):
        scale *= budget / archive_size(tables(scale))
    members = tables(scale)

    def knob(n, seed):
        return Member("T083_CIMER.xta", crest_table(seed, n), stamp, unicode_name=True)

    members = fit_archive(members, knob, target, 6_000, "Torzs.zip")
    members.sort(key=lambda m: m.name)
    return pack_zip(members)


def documents_zip():
    """The optional documents package: a few short pages."""
    prose = Prose(3)
    stamp = dos_stamp(2010, 3, 1, 10, 0)
    members = [Member(name, html_document(prose, title, size, []), stamp, unicode_name=True)
               for name, title, size in (("Palyazati_utmutato.html", "Pályázati útmutató", 9_000),
                                         ("Nyilatkozat_minta.html", "Nyilatkozat minta", 4_000),
                                         ("GYIK.html", "Gyakran ismételt kérdések", 6_500))]
    return pack_zip(members)


# --------------------------------------------------------------------------
# The data package
# --------------------------------------------------------------------------

def build_package(exe_data=None, without=(), with_documents=False):
    """Returns the bytes of DataPack.zip."""
    call_page = call_html(TOP_LEVEL_SIZES["QOR47LM.html"])
    makers = {
        EXE_NAME: lambda size: exe_data if exe_data is not None else program_image(7916, size),
        "Kezikonyv.html": manual_html,
        "Kezikonyv_elemei.zip": manual_pictures_zip,
        "Adatlap.zip": lambda size: forms_zip(size, call_page),
        "PyLib.zip": pylib_zip,
        "Torzs.zip": master_data_zip,
        FONT_NAME: font_file,
        "QOR47LM.html": lambda size: call_page,
    }
    names = [name for name, _ in TOP_LEVEL]
    if with_documents:
        names.insert(names.index("Adatlap.zip"), DOCUMENTS_NAME)
    members = []
    for i, name in enumerate(names):
        if name in without:
            continue
        if name == DOCUMENTS_NAME:
            data = documents_zip()
        else:
            data = makers[name](TOP_LEVEL_SIZES[name])
            if name != EXE_NAME or exe_data is None:
                assert len(data) == TOP_LEVEL_SIZES[name], name
        members.append(Member(name, data, dos_stamp(2010, 3, 15, 10, 30 + i), unicode_name=True))
    return pack_zip(members)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Builds the installer's data package DataPack.zip.")
    parser.add_argument("--out", default="DataPack.zip", help="output file (default: %(default)s)")
    parser.add_argument("--exe", help=f'file to carry as "{EXE_NAME}" instead of the generated placeholder')
    parser.add_argument("--without", action="append", default=[], metavar="NAME",
                        help="leave this top-level entry out (repeatable)")
    parser.add_argument("--with-documents", action="store_true",
                        help=f'add a small "{DOCUMENTS_NAME}"')
    args = parser.parse_args(argv)
    _import_fonttools()   # before any work: it may switch interpreters
    unknown = [name for name in args.without if name not in TOP_LEVEL_SIZES]
    if unknown:
        parser.error(f"--without names no top-level entry: {', '.join(unknown)}")
    exe_data = None
    if args.exe:
        with open(args.exe, "rb") as f:
            exe_data = f.read()
    data = build_package(exe_data, set(args.without), args.with_documents)
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
