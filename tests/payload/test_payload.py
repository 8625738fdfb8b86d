#!/usr/bin/env python3
"""Tests of the data package builder and its checker: the builder is
deterministic, its variants pass the check with the matching options, and the
checker notices broken packages."""

import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.normpath(os.path.join(HERE, "..", "..", "resources"))
MAKE = os.path.join(RESOURCES, "make_payload.py")
CHECK = os.path.join(RESOURCES, "check_payload.py")
sys.path.insert(0, RESOURCES)

try:
    from fontTools.ttLib import TTFont
except ImportError:
    # Debian's python3-fonttools is seen only by the system interpreter.
    if os.path.exists("/usr/bin/python3") and not os.environ.get("ZA_PAYLOAD_REEXEC"):
        os.environ["ZA_PAYLOAD_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

import check_payload  # noqa: E402
import make_payload  # noqa: E402

FONT = make_payload.FONT_NAME


def build(out, *options):
    subprocess.run([sys.executable, MAKE, "--out", out, *options], check=True)


def run_check(path, *options):
    return subprocess.run([sys.executable, CHECK, path, *options], capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def central_headers(data):
    """Offsets of the central headers, from the end record."""
    count, _, directory = struct.unpack_from("<HII", data, len(data) - 12)
    offsets, pos = [], directory
    for _ in range(count):
        offsets.append(pos)
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, pos + 28)
        pos += 46 + name_len + extra_len + comment_len
    return offsets


def repack(data, replace):
    """The package with some entries' contents replaced, written the way the
    builder writes it."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        members = [make_payload.Member(name, replace.get(name, z.read(name)),
                                       make_payload.dos_stamp(2010, 3, 15, 10, 30), unicode_name=True)
                   for name in z.namelist()]
    return make_payload.pack_zip(members)


def nested(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.read(name)


def set_version_made_by(data):
    out = bytearray(data)
    struct.pack_into("<H", out, central_headers(data)[0] + 4, 0x031E)   # Unix, 3.0
    return bytes(out)


def rename_in_local_unicode_block(data):
    out = bytearray(data)
    name_len = struct.unpack_from("<H", data, 26)[0]
    unit = 30 + name_len + 4 + 8          # first UTF-16 unit of the local block
    out[unit] = ord("W")
    return bytes(out)


def clear_max_compression_flag(data):
    """PyLib.zip with flag bit 1 cleared on its first entry, in both headers."""
    pylib = bytearray(nested(data, "PyLib.zip"))
    central = central_headers(pylib)[0]
    local = struct.unpack_from("<I", pylib, central + 42)[0]
    for flag_at in (central + 8, local + 6):
        struct.pack_into("<H", pylib, flag_at, struct.unpack_from("<H", pylib, flag_at)[0] & ~0x0002)
    return repack(data, {"PyLib.zip": bytes(pylib)})


def swap_barcode_glyphs(data):
    """The font with the bars of 'B' drawn for 'A'."""
    font = TTFont(io.BytesIO(nested(data, FONT)))
    font["glyf"]["A"] = font["glyf"]["B"]
    buf = io.BytesIO()
    font.save(buf)
    return repack(data, {FONT: buf.getvalue()})


class PayloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.package = os.path.join(cls.tmp.name, "first", "DataPack.zip")
        build(cls.package)
        cls.data = read(cls.package)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_two_builds_give_the_same_bytes(self):
        second = os.path.join(self.tmp.name, "second", "DataPack.zip")
        build(second)
        self.assertTrue(read(second) == self.data, "the second build differs from the first")

    def test_built_package_passes_the_check(self):
        result = run_check(self.package)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_variant_passes_only_with_matching_options(self):
        exe = os.path.join(self.tmp.name, "stand-in.exe")
        with open(exe, "wb") as f:
            f.write(b"MZ" + bytes(range(256)) * 20)
        variant = os.path.join(self.tmp.name, "variant", "DataPack.zip")
        options = ["--exe", exe, "--without", "Torzs.zip", "--without", FONT, "--with-documents"]
        build(variant, *options)

        matching = run_check(variant, *options)
        self.assertEqual(matching.returncode, 0, matching.stdout + matching.stderr)

        plain = run_check(variant)
        self.assertNotEqual(plain.returncode, 0)
        for expected in (f"missing ['Torzs.zip', '{FONT}']", "unexpected ['Dokumentumok.zip']",
                         "Velmaro.exe: 5122 bytes unpacked, expected 7916032"):
            self.assertIn(expected, plain.stdout)

    def test_checker_reports_broken_packages(self):
        cases = [
            ("central header from another host", set_version_made_by,
             "DataPack.zip: Velmaro.exe: version made by 0x31e, expected 0x14"),
            ("local Unicode name differs from the central one", rename_in_local_unicode_block,
             "Velmaro.exe: local header: Unicode name block names it 'Welmaro.exe'"),
            ("byte after the end record", lambda d: d + b"\0",
             "not an end record without comment"),
            ("nested entry without the maximum-compression flag", clear_max_compression_flag,
             "PyLib.zip: 20090518: flags 0x0000 lack 0x0002"),
            ("font that draws a wrong character", swap_barcode_glyphs,
             "'A' is drawn as 101101001011, Code 39 has 110101001011"),
        ]
        for description, mutate, expected in cases:
            with self.subTest(description):
                problems = check_payload.check_package(mutate(self.data))
                self.assertTrue(any(expected in p for p in problems), "\n".join(problems))


if __name__ == "__main__":
    unittest.main()
