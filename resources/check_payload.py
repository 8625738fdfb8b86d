#!/usr/bin/env python3
"""Checks a built DataPack.zip against the layout the installer relies on.

Raw header fields are read with struct (zipfile hides most of them), entry
contents through zipfile, which also verifies every CRC.  Every difference is
collected and printed; the exit status is 0 only when there is none.

Usage: check_payload.py PACKAGE [--exe PATH] [--without NAME]...
                        [--with-documents]
"""

import argparse
import datetime
import io
import os
import re
import struct
import sys
import zipfile
import zlib

EXE_NAME = "Velmaro.exe"
FONT_NAME = "IDAutomationHC39M_Free.ttf"
CALL_PAGE = "QOR47LM.html"
DOCUMENTS_NAME = "Dokumentumok.zip"
MAIN_FORM = (1, 10028)

TOP_LEVEL_SIZES = {
    EXE_NAME: 7_916_032,
    "Kezikonyv.html": 85_106,
    "Kezikonyv_elemei.zip": 1_035_076,
    "Adatlap.zip": 72_765,
    "PyLib.zip": 1_307_443,
    "Torzs.zip": 1_011_152,
    FONT_NAME: 42_840,
    CALL_PAGE: 146_637,
}

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")           # 30 bytes
CENTRAL_HEADER = struct.Struct("<IHHHHHHIIIHHHHHII")   # 46 bytes
END_RECORD = struct.Struct("<IHHHHIIH")                # 22 bytes
LOCAL_SIG, CENTRAL_SIG, END_SIG = 0x04034B50, 0x02014B50, 0x06054B50
UNICODE_NAME_ID, UNICODE_NAME_SIG = 0x554E, 0x5843554E
STORED, DEFLATED = 0, 8


class Entry:
    """Raw fields of one entry from its central and local headers."""

    def __init__(self, central, name_bytes, central_extra, comment):
        (_, self.made_by, self.needed, self.flags, self.method, self.time, self.date,
         self.crc, self.comp_size, self.size, _, _, _, self.disk, self.internal_attr,
         self.external_attr, self.offset) = central
        self.name = name_bytes.decode("cp437")
        self.central_extra = central_extra
        self.comment = comment
        self.local = None
        self.local_extra = None
        self.data_end = None


def read_archive(data, where, problems):
    """Returns the entries of the archive in `data`, or None when its
    structure is too broken to go on.  Every length and offset is checked
    against the bytes that hold it before it is used."""
    def fail(message):
        problems.append(f"{where}: {message}")

    if len(data) < END_RECORD.size:
        fail(f"only {len(data)} bytes, no end record")
        return None
    end = END_RECORD.unpack_from(data, len(data) - END_RECORD.size)
    sig, disk, dir_disk, on_disk, total, dir_size, dir_offset, comment_len = end
    if sig != END_SIG:
        fail("the last 22 bytes are not an end record without comment "
             "(archive comment or trailing data)")
        return None
    if (disk, dir_disk) != (0, 0) or on_disk != total:
        fail(f"not a single-volume end record (disk {disk}, directory disk {dir_disk}, "
             f"{on_disk} of {total} entries)")
    if 0xFFFF in (disk, dir_disk, on_disk, total) or 0xFFFFFFFF in (dir_size, dir_offset):
        fail("end record points to ZIP64 records")
    end_pos = len(data) - END_RECORD.size
    if dir_offset + dir_size != end_pos:
        fail(f"central directory ({dir_offset}+{dir_size}) does not end at the end record ({end_pos})")
        return None

    entries = []
    pos = dir_offset
    for i in range(total):
        if pos + CENTRAL_HEADER.size > end_pos:
            fail(f"central header {i + 1} of {total} runs past the directory")
            return None
        fields = CENTRAL_HEADER.unpack_from(data, pos)
        if fields[0] != CENTRAL_SIG:
            fail(f"central header {i + 1} has signature {fields[0]:#010x}")
            return None
        name_len, extra_len, comment_len = fields[10], fields[11], fields[12]
        stop = pos + CENTRAL_HEADER.size + name_len + extra_len + comment_len
        if stop > end_pos:
            fail(f"central header {i + 1} with its name, extra field and comment runs past the directory")
            return None
        at = pos + CENTRAL_HEADER.size
        entries.append(Entry(fields, data[at:at + name_len], data[at + name_len:at + name_len + extra_len],
                             data[at + name_len + extra_len:stop]))
        pos = stop
    if pos != end_pos:
        fail(f"{end_pos - pos} bytes between the last central header and the end record")

    for e in entries:
        if e.offset + LOCAL_HEADER.size > dir_offset:
            fail(f"{e.name}: local header offset {e.offset} lies outside the entry data")
            return None
        local = LOCAL_HEADER.unpack_from(data, e.offset)
        if local[0] != LOCAL_SIG:
            fail(f"{e.name}: no local header at offset {e.offset}")
            return None
        name_len, extra_len = local[9], local[10]
        at = e.offset + LOCAL_HEADER.size
        if at + name_len + extra_len + e.comp_size > dir_offset:
            fail(f"{e.name}: local header, name, extra field and data run into the central directory")
            return None
        if data[at:at + name_len].decode("cp437") != e.name:
            fail(f"{e.name}: local header names it {data[at:at + name_len]!r}")
        e.local = local
        e.local_extra = data[at + name_len:at + name_len + extra_len]
        e.data_end = at + name_len + extra_len + e.comp_size

    # Entries must follow one another with nothing in between: no prefix in
    # front of the archive, no data descriptors, no gaps.
    expected = 0
    for e in sorted(entries, key=lambda e: e.offset):
        if e.offset != expected:
            fail(f"{e.name}: local header at {e.offset}, expected right after the previous entry at {expected}")
        expected = e.data_end
    if expected != dir_offset:
        fail(f"{dir_offset - expected} bytes between the last entry and the central directory")
    return entries


def extra_blocks(extra):
    """(id, payload) pairs of an extra field, or None when a block claims
    more bytes than the field holds."""
    blocks, pos = [], 0
    while pos < len(extra):
        if pos + 4 > len(extra):
            return None
        block_id, size = struct.unpack_from("<HH", extra, pos)
        if pos + 4 + size > len(extra):
            return None
        blocks.append((block_id, extra[pos + 4:pos + 4 + size]))
        pos += 4 + size
    return blocks


def unicode_name_problem(extra, name):
    """What is wrong with an extra field that must be exactly one Unicode
    name block for `name`, or None."""
    blocks = extra_blocks(extra)
    if blocks is None:
        return "extra field blocks overrun the field"
    if [b[0] for b in blocks] != [UNICODE_NAME_ID]:
        return f"extra blocks {[hex(b[0]) for b in blocks]} instead of one 0x554e block"
    payload = blocks[0][1]
    if len(payload) < 8:
        return "Unicode name block shorter than 8 bytes"
    sig, units = struct.unpack_from("<II", payload)
    if sig != UNICODE_NAME_SIG:
        return f"Unicode name block signature {sig:#010x}"
    if len(payload) != 8 + 2 * units:
        return f"Unicode name block counts {units} units in {len(payload) - 8} bytes"
    try:
        text = payload[8:].decode("utf-16-le")
    except UnicodeDecodeError:
        return "Unicode name block holds invalid UTF-16"
    if text != name:
        return f"Unicode name block names it {text!r}"
    return None


def check_headers_agree(e, where, problems):
    """The local header repeats the central header's fields."""
    _, needed, flags, method, time, date, crc, comp_size, size, _, _ = e.local
    central = (e.needed, e.flags, e.method, e.time, e.date, e.crc, e.comp_size, e.size)
    local = (needed, flags, method, time, date, crc, comp_size, size)
    labels = ("version needed", "flags", "method", "time", "date", "CRC", "compressed size", "size")
    for label, c, l in zip(labels, central, local):
        if c != l:
            problems.append(f"{where}: {e.name}: {label} is {l:#x} in the local header, {c:#x} in the central one")
    if e.comment:
        problems.append(f"{where}: {e.name}: has an entry comment")
    if e.disk != 0:
        problems.append(f"{where}: {e.name}: starts on disk {e.disk}")
    if e.flags & 0x0001:
        problems.append(f"{where}: {e.name}: is encrypted")
    if e.flags & 0x0008:
        problems.append(f"{where}: {e.name}: uses a data descriptor")


def read_contents(data, entries, where, problems):
    """Contents by name through zipfile (which checks the CRCs)."""
    contents = {}
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            for e in entries:
                if e.method not in (STORED, DEFLATED):
                    problems.append(f"{where}: {e.name}: method {e.method}")
                    continue
                content = z.read(e.name)
                if len(content) != e.size:
                    problems.append(f"{where}: {e.name}: unpacks to {len(content)} bytes, header says {e.size}")
                contents[e.name] = content
    except (zipfile.BadZipFile, zlib.error, KeyError, EOFError, RuntimeError, NotImplementedError) as err:
        problems.append(f"{where}: cannot be read: {err}")
    return contents


def compare_names(names, expected, where, problems):
    if len(names) != len(set(names)):
        problems.append(f"{where}: duplicate names {sorted(n for n in set(names) if names.count(n) > 1)}")
    missing = [n for n in expected if n not in names]
    extra = [n for n in names if n not in expected]
    if missing:
        problems.append(f"{where}: missing {missing}")
    if extra:
        problems.append(f"{where}: unexpected {extra}")


# --------------------------------------------------------------------------
# Nested packages
# --------------------------------------------------------------------------

def check_nested_common(name, entries, problems, method=None, flag_bits=0, unicode_names=False):
    for e in entries:
        if "/" in e.name or "\\" in e.name:
            problems.append(f"{name}: {e.name}: not at the root")
        if method is not None and e.method != method:
            problems.append(f"{name}: {e.name}: method {e.method}, expected {method}")
        if e.flags & flag_bits != flag_bits:
            problems.append(f"{name}: {e.name}: flags {e.flags:#06x} lack {flag_bits:#06x}")
        if unicode_names:
            for label, extra in (("central", e.central_extra), ("local", e.local_extra)):
                problem = unicode_name_problem(extra, e.name)
                if problem:
                    problems.append(f"{name}: {e.name}: {label} header: {problem}")
        elif e.central_extra or e.local_extra:
            problems.append(f"{name}: {e.name}: has extra fields ({len(e.central_extra)} central, "
                            f"{len(e.local_extra)} local bytes)")


def check_pictures(name, entries, contents, top_contents, problems):
    expected = re.compile(r"image(\d{3})\.(png|jpg)")
    numbers, kinds = [], []
    for e in entries:
        m = expected.fullmatch(e.name)
        if not m:
            problems.append(f"{name}: {e.name}: not named imageNNN.png/.jpg")
            continue
        numbers.append(int(m.group(1)))
        kinds.append(m.group(2))
        content = contents.get(e.name, b"")
        magic = b"\x89PNG\r\n\x1a\n" if m.group(2) == "png" else b"\xff\xd8\xff"
        if not content.startswith(magic):
            problems.append(f"{name}: {e.name}: does not start like a {m.group(2).upper()} file")
        if e.method == DEFLATED and e.comp_size < 0.95 * e.size:
            problems.append(f"{name}: {e.name}: packs to {e.comp_size} of {e.size} bytes; "
                            "pictures should not compress")
    if sorted(numbers) != list(range(1, 57)):
        problems.append(f"{name}: pictures are not numbered image001 to image056")
    if (kinds.count("png"), kinds.count("jpg")) != (33, 23):
        problems.append(f"{name}: {kinds.count('png')} PNG and {kinds.count('jpg')} JPEG pictures, expected 33 and 23")
    methods = [e.method for e in entries]
    if (methods.count(STORED), methods.count(DEFLATED)) != (5, 51):
        problems.append(f"{name}: {methods.count(STORED)} stored and {methods.count(DEFLATED)} deflated, "
                        "expected 5 and 51")
    check_nested_common(name, entries, problems)


def check_forms(name, entries, contents, top_contents, problems):
    forms = {}
    pattern = re.compile(r"FORM-(\d+)-(\d+)\.(pal|dm|xta)")
    for e in entries:
        if e.name == CALL_PAGE:
            if CALL_PAGE in top_contents and contents.get(e.name) != top_contents[CALL_PAGE]:
                problems.append(f"{name}: {CALL_PAGE} differs from the top-level copy")
            continue
        m = pattern.fullmatch(e.name)
        if not m:
            problems.append(f"{name}: {e.name}: not named FORM-n-id.pal/.dm/.xta")
            continue
        forms.setdefault((int(m.group(1)), int(m.group(2))), []).append(m.group(3))
    if CALL_PAGE not in [e.name for e in entries]:
        problems.append(f"{name}: no copy of {CALL_PAGE}")
    if sorted(n for n, _ in forms) != list(range(1, 7)):
        problems.append(f"{name}: forms {sorted(forms)}, expected six numbered 1 to 6")
    for key, exts in sorted(forms.items()):
        if sorted(exts) != ["dm", "pal", "xta"]:
            problems.append(f"{name}: FORM-{key[0]}-{key[1]} has {sorted(exts)}, expected .pal, .dm and .xta")
    if MAIN_FORM not in forms:
        problems.append(f"{name}: no main form FORM-{MAIN_FORM[0]}-{MAIN_FORM[1]}")
    check_nested_common(name, entries, problems, method=DEFLATED, unicode_names=True)


def check_runtime(name, entries, contents, top_contents, problems):
    dlls = [e for e in entries if e.name.lower().endswith(".dll")]
    modules = [e for e in entries if e.name.lower().endswith(".pyc")]
    others = [e for e in entries if e not in dlls and e not in modules]
    if (len(dlls), len(modules)) != (2, 19):
        problems.append(f"{name}: {len(dlls)} DLLs and {len(modules)} compiled modules, expected 2 and 19")
    for e in dlls:
        if not contents.get(e.name, b"").startswith(b"MZ"):
            problems.append(f"{name}: {e.name}: not a PE file")
    if len(others) != 1:
        problems.append(f"{name}: {len(others)} other entries, expected one date-stamp marker")
    for e in others:
        digits = re.sub(r"[-._]", "", e.name)
        try:
            stamp = len(digits) == 8 and digits.isdigit() and datetime.date(int(digits[:4]), int(digits[4:6]),
                                                                              int(digits[6:]))
        except ValueError:
            stamp = False
        if not stamp:
            problems.append(f"{name}: marker {e.name!r} is not a date stamp")
        if e.size != 0:
            problems.append(f"{name}: marker {e.name} is {e.size} bytes, expected empty")
    check_nested_common(name, entries, problems, method=DEFLATED, flag_bits=0x0002)


def check_master_data(name, entries, contents, top_contents, problems):
    for e in entries:
        if not e.name.lower().endswith(".xta"):
            problems.append(f"{name}: {e.name}: not an .xta table")
    check_nested_common(name, entries, problems, method=DEFLATED, unicode_names=True)


def check_documents(name, entries, contents, top_contents, problems):
    check_nested_common(name, entries, problems, method=DEFLATED, unicode_names=True)


NESTED = {
    "Kezikonyv_elemei.zip": (56, check_pictures),
    "Adatlap.zip": (19, check_forms),
    "PyLib.zip": (22, check_runtime),
    "Torzs.zip": (83, check_master_data),
    DOCUMENTS_NAME: (None, check_documents),
}


# --------------------------------------------------------------------------
# Barcode font
# --------------------------------------------------------------------------

CODE39_CHARS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*"
# Module strings (1 = bar module, 0 = space module, wide = two modules) of
# characters whose encoding is well known.
CODE39_KNOWN = {
    "A": "110101001011", "0": "101001101101", "1": "110100101011", "*": "100101101101",
    "$": "100100100101", "/": "100100101001", "+": "100101001001", "%": "101001001001",
}


def _import_ttfont():
    try:
        from fontTools.ttLib import TTFont
        return TTFont
    except ImportError:
        system = "/usr/bin/python3"
        if (os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system)
                and not os.environ.get("ZA_PAYLOAD_REEXEC")):
            os.environ["ZA_PAYLOAD_REEXEC"] = "1"
            os.execv(system, [system] + sys.argv)
        return None


def bar_runs(glyph, glyf):
    """(x0, x1) of the glyph's bars, left to right, or a reason why the
    glyph is not a row of equal-height rectangles."""
    if glyph.isComposite():
        return "composite glyph"
    coords, ends, flags = glyph.getCoordinates(glyf)
    bars, start, heights = [], 0, set()
    for end in ends:
        points = list(coords[start:end + 1])
        on_curve = all(f & 1 for f in flags[start:end + 1])
        start = end + 1
        xs, ys = {p[0] for p in points}, {p[1] for p in points}
        if len(points) != 4 or not on_curve or len(xs) != 2 or len(ys) != 2:
            return "a contour that is not a rectangle"
        bars.append((min(xs), max(xs)))
        heights.add((min(ys), max(ys)))
    if len(heights) > 1:
        return "bars of different heights"
    return sorted(bars)


def check_font(data, problems):
    TTFont = _import_ttfont()
    if TTFont is None:
        problems.append(f"{FONT_NAME}: fontTools is missing (Debian package python3-fonttools)")
        return
    try:
        font = TTFont(io.BytesIO(data))
        cmap = font.getBestCmap()
        glyf = font["glyf"]
        font["name"], font["hmtx"], font["OS/2"], font["post"]   # decompile the rest too
    except Exception as err:  # fontTools raises many kinds on a broken font
        problems.append(f"{FONT_NAME}: does not load as a TrueType font: {err}")
        return
    runs = {}
    for ch in CODE39_CHARS:
        glyph_name = cmap.get(ord(ch)) if cmap else None
        if glyph_name is None:
            problems.append(f"{FONT_NAME}: no glyph for {ch!r}")
            continue
        bars = bar_runs(glyf[glyph_name], glyf)
        if isinstance(bars, str) or len(bars) != 5:
            problems.append(f"{FONT_NAME}: {ch!r}: {bars if isinstance(bars, str) else f'{len(bars)} bars'}")
            continue
        runs[ch] = bars
    if not runs:
        return
    # Element widths: bars and the spaces between them; a wide element is
    # more than 1.5 times the narrowest one.
    widths = {ch: [x1 - x0 for x0, x1 in bars] + [b[0] - a[1] for a, b in zip(bars, bars[1:])]
              for ch, bars in runs.items()}
    narrow = min(w for ws in widths.values() for w in ws)
    if narrow <= 0:
        problems.append(f"{FONT_NAME}: overlapping or touching bars")
        return
    patterns = {}
    for ch, ws in widths.items():
        wide = [w > 1.5 * narrow for w in ws]
        bars_wide, spaces_wide = wide[:5], wide[5:]
        if (sum(bars_wide), sum(spaces_wide)) not in ((2, 1), (0, 3)):
            problems.append(f"{FONT_NAME}: {ch!r}: {sum(bars_wide)} wide bars and {sum(spaces_wide)} wide spaces")
        modules = "".join(("11" if bw else "1") + (("00" if sw else "0") if i < 4 else "")
                          for i, (bw, sw) in enumerate(zip(bars_wide, spaces_wide + [False])))
        patterns[ch] = modules
        if ch in CODE39_KNOWN and modules != CODE39_KNOWN[ch]:
            problems.append(f"{FONT_NAME}: {ch!r} is drawn as {modules}, Code 39 has {CODE39_KNOWN[ch]}")
    if len(set(patterns.values())) != len(patterns):
        problems.append(f"{FONT_NAME}: two characters share a bar pattern")


# --------------------------------------------------------------------------
# The package
# --------------------------------------------------------------------------

def check_package(data, exe_data=None, without=(), with_documents=False):
    """Returns the list of differences between `data` and the expected
    package."""
    problems = []
    where = "DataPack.zip"
    expected = {name: size for name, size in TOP_LEVEL_SIZES.items() if name not in without}
    if exe_data is not None and EXE_NAME in expected:
        expected[EXE_NAME] = len(exe_data)
    entries = read_archive(data, where, problems)
    if entries is None:
        return problems
    names = [e.name for e in entries]
    compare_names(names, list(expected) + ([DOCUMENTS_NAME] if with_documents else []), where, problems)

    for e in entries:
        fields = (("version made by", e.made_by, 20), ("version needed", e.needed, 20),
                  ("flags", e.flags, 0), ("method", e.method, DEFLATED),
                  ("internal attributes", e.internal_attr, 0), ("external attributes", e.external_attr, 0x20))
        for label, value, want in fields:
            if value != want:
                problems.append(f"{where}: {e.name}: {label} {value:#x}, expected {want:#x}")
        check_headers_agree(e, where, problems)
        for label, extra in (("central", e.central_extra), ("local", e.local_extra)):
            problem = unicode_name_problem(extra, e.name)
            if problem:
                problems.append(f"{where}: {e.name}: {label} header: {problem}")
        if e.central_extra != e.local_extra:
            problems.append(f"{where}: {e.name}: local and central extra fields differ")
        if e.name in expected and e.size != expected[e.name]:
            problems.append(f"{where}: {e.name}: {e.size} bytes unpacked, expected {expected[e.name]}")

    contents = read_contents(data, entries, where, problems)
    if exe_data is not None and EXE_NAME in contents and contents[EXE_NAME] != exe_data:
        problems.append(f"{where}: {EXE_NAME} differs from the given program")

    for name, (count, check) in NESTED.items():
        if name not in contents:
            continue
        nested = read_archive(contents[name], name, problems)
        if nested is None:
            continue
        if count is not None and len(nested) != count:
            problems.append(f"{name}: {len(nested)} entries, expected {count}")
        for e in nested:
            check_headers_agree(e, name, problems)
        nested_contents = read_contents(contents[name], nested, name, problems)
        check(name, nested, nested_contents, contents, problems)

    if FONT_NAME in contents:
        check_font(contents[FONT_NAME], problems)
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description="Checks a built DataPack.zip.")
    parser.add_argument("package")
    parser.add_argument("--exe", help=f'the file built in as "{EXE_NAME}" (its size replaces the shipped one)')
    parser.add_argument("--without", action="append", default=[], metavar="NAME",
                        help="top-level entry left out on purpose (repeatable)")
    parser.add_argument("--with-documents", action="store_true", help=f'expect "{DOCUMENTS_NAME}" too')
    args = parser.parse_args(argv)
    with open(args.package, "rb") as f:
        data = f.read()
    exe_data = None
    if args.exe:
        with open(args.exe, "rb") as f:
            exe_data = f.read()
    problems = check_package(data, exe_data, set(args.without), args.with_documents)
    if problems:
        print(f"{args.package}: {len(problems)} difference(s):")
        for p in problems:
            print(f"  {p}")
        return 1
    print(f"{args.package}: matches the expected package")
    return 0


if __name__ == "__main__":
    sys.exit(main())
