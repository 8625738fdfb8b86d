#!/usr/bin/env python3
"""zipread as a user runs it: listing agrees with Python's zipfile, extraction
gives unzip's bytes, and the exit status tells the outcomes apart.

usage: test_zipread.py [--runner RUNNER] ZIPREAD FIXTURE_DIR

With --runner, zipread is started through RUNNER (the Windows build: a script
that runs it under Wine); the cases that cannot apply there are skipped, each
with its reason.
"""
import io
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

# The command that starts zipread (the runner first, if any); whether it is
# the Windows build.
ZIPREAD = []
FIXTURES = None
WINDOWS = False


def run(*args, stdin=subprocess.DEVNULL, **more):
    r = subprocess.run([*ZIPREAD, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **more)
    if WINDOWS:
        # Text lines end in CR LF there; the data of -c stays as it is.
        r.stderr = r.stderr.replace(b"\r\n", b"\n")
        if "-c" not in args:
            r.stdout = r.stdout.replace(b"\r\n", b"\n")
    return r


def shown(name):
    """An entry name as zipread prints it: with the platform's separator."""
    return name.replace(b"/", b"\\") if WINDOWS else name


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def entries_of(stdout):
    """The entry objects of list --json (the archive's own line left out)."""
    return [o for o in map(json.loads, stdout.decode().splitlines()) if "name" in o]


def plain_fixtures():
    return sorted(n for n in os.listdir(FIXTURES) if n.endswith(".zip") and not n.startswith("enc_"))


class ListJson(unittest.TestCase):
    def test_agrees_with_zipfile(self):
        for name in plain_fixtures():
            with self.subTest(name=name):
                path = os.path.join(FIXTURES, name)
                r = run("list", "--json", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                ours = entries_of(r.stdout)
                with zipfile.ZipFile(path) as z:
                    theirs = z.infolist()
                self.assertEqual(len(ours), len(theirs))
                for o, t in zip(ours, theirs):
                    if t.flag_bits & 0x800 or t.filename.isascii():
                        self.assertEqual(o["name"], t.filename)
                    self.assertEqual(o["size"], t.file_size)
                    self.assertEqual(o["packed"], t.compress_size)
                    self.assertEqual(o["crc32"], "%08x" % t.CRC)
                    self.assertEqual(o["method"], t.compress_type)
                    self.assertEqual(o["attr"], t.external_attr)
                    self.assertEqual(o["encrypted"], bool(t.flag_bits & 1))
                    self.assertEqual(o["modified"], "%04d-%02d-%02dT%02d:%02d:%02d" % t.date_time)

    def test_masks_and_exclusions(self):
        path = os.path.join(FIXTURES, "zip_tree.zip")
        with zipfile.ZipFile(path) as z:
            txt = [i.filename for i in z.infolist() if i.filename.endswith(".txt")]
        r = run("list", "--json", path, "*.txt")
        self.assertEqual([json.loads(l)["name"] for l in r.stdout.decode().splitlines()], txt)
        r = run("list", "--json", path, "*.txt", "-x", "*.txt")
        self.assertEqual(r.stdout, b"")


class ExitStatus(unittest.TestCase):
    def test_statuses(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.zip")
            with zipfile.ZipFile(bad, "w") as z:
                z.writestr("good.txt", "fine " * 100)
                z.writestr("broken.txt", "data " * 100)
            data = bytearray(read(bad))
            # Corrupt the CRC of the second entry in the central directory.
            cd = data.rfind(b"PK\x01\x02")
            data[cd + 16] ^= 0xFF
            write(bad, data)
            not_zip = os.path.join(tmp, "text.zip")
            write(not_zip, b"no archive here")
            cases = [
                (["list", os.path.join(FIXTURES, "zip_deflate.zip")], 0),
                (["list", "--strict", not_zip], 2),
                (["list", os.path.join(tmp, "missing.zip")], 2),
                (["list"], 3),
                (["frobnicate", bad], 3),
                (["list", "--bogus", bad], 3),
                (["test", os.path.join(FIXTURES, "zip_deflate.zip")], 0),
                (["test", bad], 1),
                (["extract", "-q", "-d", os.path.join(tmp, "out"), bad], 1),
                (["extract", "-o", "sometimes", bad], 3),
            ]
            for args, status in cases:
                with self.subTest(args=args):
                    r = run(*args)
                    self.assertEqual(r.returncode, status, r.stderr.decode())
            self.assertTrue(os.path.exists(os.path.join(tmp, "out", "good.txt")))
            self.assertFalse(os.path.exists(os.path.join(tmp, "out", "broken.txt")))
            r = run("test", bad)
            self.assertIn(b"Invalid size or check sum", r.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "missing.zip")))


class Extract(unittest.TestCase):
    def test_same_bytes_as_unzip(self):
        for name in plain_fixtures():
            expected = os.path.join(FIXTURES, name[:-4] + ".expected")
            if not os.path.isdir(expected):
                continue
            with self.subTest(name=name), tempfile.TemporaryDirectory() as out:
                r = run("extract", "-q", "-d", out, os.path.join(FIXTURES, name))
                self.assertEqual(r.returncode, 0, r.stderr)
                for root, _, files in os.walk(expected):
                    for f in files:
                        rel = os.path.relpath(os.path.join(root, f), expected)
                        if not rel.isascii():
                            continue
                        self.assertEqual(read(os.path.join(root, f)), read(os.path.join(out, rel)), rel)

    def test_overwrite_modes_without_a_terminal(self):
        path = os.path.join(FIXTURES, "zip_deflate.zip")
        with zipfile.ZipFile(path) as z:
            first = next(i.filename for i in z.infolist() if not i.is_dir())
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(run("extract", "-q", "-d", out, path).returncode, 0)
            target = os.path.join(out, first)
            write(target, b"mine")
            # prompt (the default) cannot ask without a terminal: the file
            # is kept, the entry reported as skipped
            r = run("extract", "-q", "-d", out, path)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"skipped", r.stderr)
            self.assertEqual(read(target), b"mine")
            self.assertEqual(run("extract", "-q", "-o", "never", "-d", out, path).returncode, 0)
            self.assertEqual(read(target), b"mine")
            self.assertEqual(run("extract", "-q", "-o", "always", "-d", out, path).returncode, 0)
            self.assertNotEqual(read(target), b"mine")


def zip_bytes(entries, comment=b""):
    """entries: (ZipInfo or name, data) pairs, stored."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.comment = comment
        for info, data in entries:
            z.writestr(info, data)
    return buf.getvalue()


def info(name, **fields):
    i = zipfile.ZipInfo(name, date_time=(2024, 5, 6, 7, 8, 10))
    for k, v in fields.items():
        setattr(i, k, v)
    return i


def zip64_local_headers(entries):
    """Local headers with ZIP64 markers, as a streaming writer leaves them."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries:
            with z.open(name, "w", force_zip64=True) as f:
                f.write(data)
    return buf.getvalue()


def with_unicode_path(name_raw, utf8_name, right_crc=True):
    """One entry whose raw name bytes carry an Info-ZIP Unicode Path block."""
    crc = zlib.crc32(name_raw) ^ (0 if right_crc else 1)
    block = struct.pack("<HHB", 0x7075, 5 + len(utf8_name), 1) + struct.pack("<I", crc) + utf8_name
    i = info("placeholder")
    i.extra = block
    data = zip_bytes([(i, b"unicode")])
    # Put the raw bytes in place of the placeholder (same length when padded).
    assert len(name_raw) == len(b"placeholder")
    return data.replace(b"placeholder", name_raw)


def insert(data, at, extra):
    return data[:at] + extra + data[at:]


def zipfile_view(path):
    """What Python's zipfile reads, or None when it refuses the file."""
    try:
        with zipfile.ZipFile(path) as z:
            return [(i.filename, i.file_size, "%08x" % i.CRC, i.external_attr) for i in z.infolist()]
    except (zipfile.BadZipFile, OSError, ValueError):
        return None


class WorldArchives(unittest.TestCase):
    """Damage and habits of other writers, against Python's zipfile."""

    def cases(self):
        three = [(info("a.txt"), b"alpha" * 50), (info("dir/b.txt"), b"beta" * 30), (info("c.txt"), b"")]
        plain = zip_bytes(three)
        commented = zip_bytes(three, comment=b"a comment")
        four = zip_bytes([(info("f%d" % n), b"x" * (100 + n)) for n in range(4)])
        cd = four.rfind(b"PK\x01\x02", 0, four.rfind(b"PK\x05\x06"))
        first_cd = four.find(b"PK\x01\x02")
        damaged = bytearray(four)
        damaged[first_cd] = 0  # the directory is unreadable
        damaged[four.rfind(b"PK\x03\x04", 0, first_cd)] = 0  # and the last local header gone
        end = plain.rfind(b"PK\x05\x06")
        name = b"x" + b"PK\x06\x07" + b"y" * 16
        unix = info("unix.bin", create_system=3, external_attr=0x81FDFFFF)
        bs = info("emptydir\\")
        bs.external_attr = 0
        bad_date = info("when.txt")
        z64 = zip64_local_headers([("big.txt", b"b" * 3000), ("small.txt", b"s")])
        return [
            # name, bytes, names expected (None: zipfile's), test status, stderr text
            ("not-a-zip", b"just some text, no archive", [], 2, b"Invalid archive file"),
            ("header-only", b"PK\x03\x04" + bytes(35), [], 2, b"Invalid archive file"),
            ("lost-entries", bytes(damaged), ["f0", "f1", "f2"], 1, b"warning: the directory is damaged"),
            ("trailing-1", plain + b"z", None, 0, b""),
            ("trailing-1k-comment", commented + b"z" * 1024, ["a.txt", "dir/b.txt", "c.txt"], 0, b""),
            ("trailing-1m", plain + b"z" * (1 << 20), ["a.txt", "dir/b.txt", "c.txt"], 0, b""),
            ("gap-before-end", insert(plain, end, b"\0"), ["a.txt", "dir/b.txt", "c.txt"], 4, b"warning"),
            ("zip64-headers-behind-stub", b"MZ" + bytes(4998) + z64, None, 0, b""),
            # zipfile takes the look-alike for a locator of a multi-disk set
            ("locator-look-alike", zip_bytes([(info(name.decode("latin-1")), b"data")]), [name.decode("cp437")], 0, b""),
            ("unix-attributes", zip_bytes([(unix, b"regular file")]), None, 0, b""),
            ("backslash-folder", zip_bytes([(bs, b"")]), None, 0, b""),
            ("unicode-path", with_unicode_path(b"\x81ber-it.txt", "über.txt".encode()),
             ["über.txt"], 0, b""),
            ("unicode-path-stale", with_unicode_path(b"\x81ber-xx.txt", "other.txt".encode(), False), None, 0, b""),
            ("cp437-shades", zip_bytes([(info("\u2591.txt"), b"1"), (info("\u2592.txt"), b"2")]), None, 0, b""),
        ]

    def test_list_and_test_against_zipfile(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, data, names, status, text in self.cases():
                with self.subTest(case=name):
                    path = os.path.join(tmp, name + ".zip")
                    write(path, data)
                    theirs = zipfile_view(path)
                    r = run("list", "--json", path)
                    ours = entries_of(r.stdout)
                    if names is None:
                        self.assertIsNotNone(theirs, "zipfile reads this case")
                        self.assertEqual([(o["name"], o["size"], o["crc32"], o["attr"]) for o in ours], theirs)
                    else:
                        self.assertEqual([o["name"] for o in ours], names)
                    t = run("test", path)
                    self.assertEqual(t.returncode, status, t.stderr)
                    self.assertIn(text, t.stderr)
                    self.assertNotIn(b"zipread: zipread:", t.stderr)
                    self.assertLessEqual(t.stderr.count(b"warning"), 1)

    def test_extract_folders_collisions_and_long_names(self):
        unix = info("unix.bin", create_system=3, external_attr=0x81FDFFFF)
        bs = info("emptydir\\")
        bs.external_attr = 0
        cases = zip_bytes([(unix, b"regular file"), (bs, b""), (info("\u2591.txt"), b"1"), (info("\u2592.txt"), b"2"),
                           (info("n" * 250), b"long")])
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "cases.zip")
            write(path, cases)
            out = os.path.join(tmp, "out")
            for _ in range(2):  # the second run replaces every file
                r = run("extract", "-q", "-o", "always", "-d", out, path)
                self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read(os.path.join(out, "unix.bin")), b"regular file")
            self.assertTrue(os.path.isdir(os.path.join(out, "emptydir")))
            self.assertEqual(read(os.path.join(out, "\u2591.txt")), b"1")
            self.assertEqual(read(os.path.join(out, "\u2592.txt")), b"2")
            self.assertEqual(read(os.path.join(out, "n" * 250)), b"long")
            self.assertEqual(sorted(os.listdir(out)), sorted(["unix.bin", "emptydir", "\u2591.txt", "\u2592.txt", "n" * 250]))
            # Two entries of one path follow the overwrite mode; a refusal
            # says why.
            twice = os.path.join(tmp, "twice.zip")
            write(twice, zip_bytes([(info("d/x.txt"), b"first"), (info("d\\x.txt"), b"second")]))
            for mode, status, content, said in (("always", 0, b"second", b""),
                                                ("never", 4, b"first",
                                                 b"an earlier entry of this archive wrote " + shown(b"d/x.txt"))):
                with self.subTest(mode=mode):
                    shutil.rmtree(os.path.join(tmp, "t"), ignore_errors=True)
                    r = run("extract", "-q", "-o", mode, "-d", os.path.join(tmp, "t"), twice)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertEqual(read(os.path.join(tmp, "t", "d", "x.txt")), content)
                    self.assertIn(said, r.stderr)
            # With -j, files of one name in several folders lead to one file:
            # the first is written and each later one named; a name of its
            # own is written whatever comes around it.
            junk = os.path.join(tmp, "junk.zip")
            write(junk, zip_bytes([(info("a/y.txt"), b"a"), (info("b/y.txt"), b"b"), (info("c/z.txt"), b"c"),
                                   (info("b\\y.txt"), b"b2")]))
            r = run("extract", "-q", "-j", "-o", "never", "-d", os.path.join(tmp, "j"), junk)
            self.assertEqual(r.returncode, 4, r.stderr)
            self.assertEqual(sorted(os.listdir(os.path.join(tmp, "j"))), ["y.txt", "z.txt"])
            self.assertEqual(read(os.path.join(tmp, "j", "y.txt")), b"a")
            self.assertEqual(read(os.path.join(tmp, "j", "z.txt")), b"c")
            self.assertEqual(r.stderr.count(b"an earlier entry of this archive wrote"), 2, r.stderr)

    def test_messages(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = run("list", os.path.join(tmp, "missing.zip"))
            self.assertTrue(r.stderr.startswith(b"zipread: File"), r.stderr)
            self.assertNotIn(b"zipread: zipread:", r.stderr)
            # A method without a decoder is named; so is the method of an
            # entry whose data is broken.
            path = os.path.join(tmp, "m97.zip")
            write(path, with_method(zip_bytes([(info("d/w.wv"), b"samples")]), 97))
            r = run("test", path)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"compression method 97 (M97) is not supported by this build", r.stderr)
            with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_BZIP2) as z:
                z.writestr("d/b.txt", b"bzip2 data" * 10)
            write(path, with_crc_broken(read(path)))
            r = run("test", path)
            self.assertEqual(r.returncode, 1)
            self.assertIn(b"(compression method 12 (BZip2))", r.stderr)
            # A date that is no real date is null.
            bad = bytearray(zip_bytes([(info("when.txt"), b"x")]))
            for sig, off in ((b"PK\x03\x04", 12), (b"PK\x01\x02", 14)):
                at = bad.find(sig) + off
                bad[at:at + 2] = struct.pack("<H", (44 << 9) | (13 << 5) | 1)  # month 13
            write(path, bytes(bad))
            r = run("list", "--json", path)
            self.assertIsNone(json.loads(r.stdout)["modified"])

    @unittest.skipUnless(shutil.which("zip"), "needs zip")
    def test_missing_volume_is_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            write(os.path.join(tmp, "big.bin"), os.urandom(200000))
            write(os.path.join(tmp, "small.txt"), b"small")
            subprocess.run(["zip", "-q", "-0", "-s", "64k", "set.zip", "big.bin", "small.txt"], cwd=tmp, check=True)
            os.remove(os.path.join(tmp, "set.z01"))
            r = run("test", os.path.join(tmp, "set.zip"))
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(b"set.z01 not found", r.stderr.lower())
            self.assertIn(b"2 of 2 entries failed", r.stdout)


class UnixArchives(unittest.TestCase):
    """Archives made on Unix: the mode column, modes and links on by default,
    a link that leads outside refused, --no-links and --no-modes."""

    def test_modes_links_and_the_mode_column(self):
        def unix(name, mode):
            return info(name, create_system=3, external_attr=(mode << 16) | (0x10 if name.endswith("/") else 0))

        entries = [(unix("bin/", 0o40750), b""), (unix("bin/tool", 0o100755), b"#!/bin/sh\n"),
                   (unix("key", 0o100600), b"k"), (unix("tool", 0o120777), b"bin/tool"),
                   (unix("out", 0o120777), b"../x"), (info("dos.txt"), b"d")]
        umask = os.umask(0o22)
        os.umask(umask)

        def mode(*parts):
            return stat.S_IMODE(os.lstat(os.path.join(*parts)).st_mode)

        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "unix.zip")
            write(path, zip_bytes(entries))
            listed = run("list", path).stdout.decode()
            self.assertRegex(listed, r" -rwxr-xr-x +bin/tool\n")
            self.assertRegex(listed, r" lrwxrwxrwx +tool\n")
            self.assertRegex(listed, r"\.\.\.\.\.\. +dos\.txt\n")  # no mode: the column stays empty
            lines = [json.loads(line) for line in run("list", "--json", path).stdout.splitlines()]
            self.assertEqual([o.get("mode") for o in lines],
                             ["drwxr-x---", "-rwxr-xr-x", "-rw-------", "lrwxrwxrwx", "lrwxrwxrwx", None])
            out = os.path.join(tmp, "out")
            r = run("extract", "-q", "-d", out, path)
            if WINDOWS:
                # No links and no modes there: a link's target is written
                # as a file, so none leads outside.
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual([read(os.path.join(out, n)) for n in ("out", "tool", "bin/tool")],
                                 [b"../x", b"bin/tool", b"#!/bin/sh\n"])
                return
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(b'Link \"out\" -> \"../x\" leads outside the base folder', r.stderr)
            self.assertFalse(os.path.lexists(os.path.join(out, "out")))
            self.assertEqual(os.readlink(os.path.join(out, "tool")), "bin/tool")
            self.assertEqual([mode(out, "bin"), mode(out, "bin", "tool"), mode(out, "key"), mode(out, "dos.txt")],
                             [0o750 & ~umask, 0o755 & ~umask, 0o600 & ~umask, 0o666 & ~umask])
            plain = os.path.join(tmp, "plain")
            r = run("extract", "-q", "--no-links", "--no-modes", "-d", plain, path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(read(os.path.join(plain, "out")), b"../x")
            self.assertEqual(read(os.path.join(plain, "tool")), b"bin/tool")
            self.assertEqual([mode(plain, "bin"), mode(plain, "bin", "tool"), mode(plain, "key")],
                             [0o777 & ~umask, 0o666 & ~umask, 0o666 & ~umask])


def with_crc_broken(data, entry=-1):
    """The archive with the CRC-32 in the central header of one entry changed."""
    data = bytearray(data)
    at = [i for i in range(len(data) - 3) if data[i:i + 4] == b"PK\x01\x02"][entry]
    data[at + 16] ^= 0xFF
    return bytes(data)


def with_method(data, method, entry=0):
    """The archive with one entry's method changed in both its headers."""
    data = bytearray(data)
    for sig, off in ((b"PK\x03\x04", 8), (b"PK\x01\x02", 10)):
        at = [i for i in range(len(data) - 3) if data[i:i + 4] == sig][entry] + off
        data[at:at + 2] = struct.pack("<H", method)
    return bytes(data)


def sharing_one_local_header(names, payload):
    """Stored entries whose central headers all point at one local header."""
    data = zip_bytes([(info(names[0]), payload)])
    cd = data.find(b"PK\x01\x02")
    end = data.find(b"PK\x05\x06")
    record = data[cd:end]
    central = b"".join(record.replace(names[0].encode(), n.encode()) for n in names)
    count = struct.pack("<HH", len(names), len(names))
    return data[:cd] + central + data[end:end + 8] + count + struct.pack("<I", len(central)) + data[end + 16:]


def on_terminal(args, typed):
    """zipread with a pseudo-terminal as standard input and error: its exit
    status and everything it showed there."""
    master, slave = os.openpty()
    p = subprocess.Popen([*ZIPREAD, *args], stdin=slave, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    os.write(master, typed)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the program has closed the terminal
            break
        if not chunk:
            break
        shown += chunk
    os.close(master)
    return p.wait(timeout=30), shown


def encrypted_entry_named(tmp, name):
    """An archive of one entry under traditional encryption (password "pw")
    with the given UTF-8 name, which zip could not take from a file."""
    placeholder = "p" * len(name.encode())
    write(os.path.join(tmp, placeholder), b"secret")
    subprocess.run(["zip", "-q", "-P", "pw", "encrypted.zip", placeholder], cwd=tmp, check=True)
    data = bytearray(read(os.path.join(tmp, "encrypted.zip")).replace(placeholder.encode(), name.encode()))
    for sig, flags in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        data[data.find(sig) + flags + 1] |= 0x08  # bit 11: the name is UTF-8
    return bytes(data)


# A name that would move the cursor, ring, rewrite its line, break the
# listing, and show ".txt" after "exe" on a terminal.
HOSTILE = "a\x1bb\x07c\rd\ne\tf\x7fg\x85h\u202eexe.txt"
HOSTILE_SHOWN = b"a\\x1bb\\x07c\\x0dd\\x0ae\\x09f\\x7fg\\u0085h\\u202eexe.txt"
RAW_CONTROLS = [bytes([c]) for c in range(0x20) if c != 0x0A] + [b"\x7f", "\x85".encode(), "\u202e".encode()]


class TerminalSafety(unittest.TestCase):
    def assertNoRawControls(self, text):
        for raw in RAW_CONTROLS:
            self.assertNotIn(raw, text)

    def test_names_and_messages_are_escaped(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "names.zip")
            write(path, with_crc_broken(zip_bytes([(info(HOSTILE), b"bytes"), (info("dir\\x.txt"), b""),
                                                   (info("esc\\x1b.txt"), b"")]), 0))
            listed = run("list", path)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertIn(b"  " + HOSTILE_SHOWN + b"\n", listed.stdout)
            # A backslash is escaped only where it would read as an escape;
            # on Windows, where it separates folders, only before a whole one.
            self.assertIn(b"  dir\\x.txt\n" if WINDOWS else b"  dir\\x5cx.txt\n", listed.stdout)
            self.assertIn(b"  esc\\x5cx1b.txt\n", listed.stdout)
            tested = run("test", path)
            self.assertEqual(tested.returncode, 1)
            self.assertIn(b"zipread: " + HOSTILE_SHOWN + b": Invalid size or check sum", tested.stderr)
            for r in (listed, tested, run("extract", "-q", "--keep-broken", "-d", os.path.join(tmp, "out"), path)):
                self.assertNoRawControls(r.stdout + r.stderr)
            # JSON has escapes of its own, which stay as they were.
            self.assertEqual(json.loads(run("list", "--json", path).stdout.splitlines()[0])["name"], HOSTILE)

    @unittest.skipUnless(hasattr(os, "openpty") and shutil.which("zip"), "needs a pseudo-terminal and zip")
    def test_prompts_and_progress_on_a_terminal(self):
        if WINDOWS:
            self.skipTest("Wine redraws its console on the terminal with escape sequences of its own: what zipread "
                          "wrote cannot be told apart (and Windows file names cannot hold these control characters)")
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "names.zip")
            write(path, zip_bytes([(info(HOSTILE), b"bytes")]))
            out = os.path.join(tmp, "out")
            self.assertEqual(run("extract", "-q", "-d", out, path).returncode, 0)
            encrypted = os.path.join(tmp, "encrypted.zip")
            write(encrypted, encrypted_entry_named(tmp, HOSTILE))
            # (arguments, typed, status, texts shown)
            cases = [
                # The target exists: "n" keeps it. The progress line is
                # cleared before the question.
                (["extract", "-d", out, path], b"n\n", 0,
                 [b"5 B " + HOSTILE_SHOWN, b'\rOverwrite file "', b"out/" + HOSTILE_SHOWN, b'with "' + HOSTILE_SHOWN + b'"']),
                # A wrong answer is said before the question comes again.
                (["test", encrypted], b"bad\npw\n", 0,
                 [b"zipread: " + HOSTILE_SHOWN + b": incorrect password\r\nPassword for"]),
                # End of input at the password prompt skips the entry.
                (["test", encrypted], b"\x04", 1,
                 [b'Password for "' + HOSTILE_SHOWN + b'"', b"zipread: " + HOSTILE_SHOWN + b": skipped"]),
            ]
            for args, typed, status, texts in cases:
                with self.subTest(command=args[0], typed=typed):
                    code, shown = on_terminal(args, typed)
                    self.assertEqual(code, status, shown)
                    for text in texts:
                        self.assertIn(text, shown)
                    # The terminal itself turns line feeds into CR LF, and
                    # the progress line is redrawn after a CR.
                    for raw in RAW_CONTROLS:
                        if raw != b"\r":
                            self.assertNotIn(raw, shown)


class KeepBroken(unittest.TestCase):
    def test_kept_entries_are_named(self):
        with tempfile.TemporaryDirectory() as tmp:
            crc = os.path.join(tmp, "crc.zip")
            write(crc, with_crc_broken(zip_bytes([(info("good.txt"), b"fine"), (info("d/broken.txt"), b"data")])))
            # An entry that gives no byte at all is kept as an empty file.
            bz2 = os.path.join(tmp, "m97.zip")
            write(bz2, with_method(zip_bytes([(info("good.txt"), b"fine"), (info("d/broken.txt"), b"data")]), 97, 1))
            out = os.path.join(tmp, "out")
            target = os.path.join(out, "d", "broken.txt")
            crc_report = b"zipread: kept broken entry " + shown(b"d/broken.txt") + b": Invalid size or check sum"
            bz2_report = (b"zipread: kept broken entry " + shown(b"d/broken.txt") +
                          b": compression method 97 (M97) is not supported")
            # (archive, overwrite mode, content before, status, report, content after)
            cases = [
                (crc, "always", None, 1, crc_report, b"data"),
                (crc, "always", b"the good file", 1, crc_report, b"data"),
                (crc, "never", b"the good file", 0, None, b"the good file"),
                (bz2, "always", b"the good file", 1, bz2_report, b""),
            ]
            for path, mode, before, status, report, after in cases:
                with self.subTest(archive=os.path.basename(path), mode=mode, before=before):
                    shutil.rmtree(out, ignore_errors=True)
                    if before is not None:
                        os.makedirs(os.path.dirname(target))
                        write(target, before)
                    r = run("extract", "-q", "--keep-broken", "-o", mode, "-d", out, path)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertEqual(read(target), after)
                    self.assertEqual(read(os.path.join(out, "good.txt")), b"fine")
                    self.assertEqual(r.stderr.count(b"kept broken entry"), 1 if report else 0, r.stderr)
                    if report:
                        self.assertIn(report, r.stderr)


class Overlaps(unittest.TestCase):
    def test_allowed_overlaps_are_extracted(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "shared.zip")
            write(path, sharing_one_local_header(["a.txt", "b.txt"], b"shared bytes"))
            out = os.path.join(tmp, "out")
            self.assertEqual(run("test", "--allow-overlaps", path).returncode, 0)
            r = run("extract", "-q", "--allow-overlaps", "-d", out, path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([read(os.path.join(out, n)) for n in ("a.txt", "b.txt")], [b"shared bytes"] * 2)


def split_set(folder, data, volumes, advanced):
    """Writes an archive of stored entries cut into `volumes` volumes the way
    a split writer leaves them: PACK.z01.. or PACK_001.zip.., then PACK.zip."""
    data = bytearray(data)
    end = data.rfind(b"PK\x05\x06")
    count, dir_size, dir_start = struct.unpack_from("<HIL", data, end + 10)
    cuts = [len(data) * (v + 1) // volumes for v in range(volumes - 1)]

    def where(pos):
        v = sum(1 for c in cuts if c <= pos)
        return v, pos - (cuts[v - 1] if v else 0)

    at = dir_start
    for _ in range(count):
        v, off = where(struct.unpack_from("<L", data, at + 42)[0])
        struct.pack_into("<HxxxxxxL", data, at + 34, v, off)
        at += 46 + sum(struct.unpack_from("<HHH", data, at + 28))
    v, off = where(dir_start)
    struct.pack_into("<HH", data, end + 4, volumes - 1, v)
    struct.pack_into("<L", data, end + 16, off)
    bounds = [0] + cuts + [len(data)]
    for n in range(volumes):
        name = "PACK.zip" if n == volumes - 1 else ("PACK_%03d.zip" % (n + 1) if advanced else "PACK.z%02d" % (n + 1))
        write(os.path.join(folder, name), bytes(data[bounds[n]:bounds[n + 1]]))


def started_program(pid):
    """The process a runner started (its last descendant), or pid itself."""
    while True:
        children = []
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children += f.read().split()
        if not children:
            return pid
        pid = int(children[0])


def has_socket(pid):
    """Whether the process a runner started has a socket open (for Wine: is
    connected to its server)."""
    try:
        fds = "/proc/%d/fd" % started_program(pid)
        return any(os.readlink(os.path.join(fds, fd)).startswith("socket:") for fd in os.listdir(fds))
    except OSError:  # the runner was between two programs
        return False


def zeros_archive(name, mib):
    """One deflated entry of `mib` MiB of zero bytes, made quickly: the same
    fully flushed block over and over."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    packed = block * mib + b"\x03\x00"
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(bytes(1 << 20), crc)
    size = mib << 20
    name = name.encode()
    local = struct.pack("<LHHHHHLLLHH", 0x04034B50, 20, 0, 8, 0, 0x5821, crc, len(packed), size, len(name), 0) + name
    central = struct.pack("<LHHHHHHLLLHHHHHLL", 0x02014B50, 20, 20, 0, 8, 0, 0x5821, crc, len(packed), size,
                          len(name), 0, 0, 0, 0, 0, 0) + name
    start = len(local) + len(packed)
    return local + packed + central + struct.pack("<LHHHHLLH", 0x06054B50, 0, 0, 1, 1, len(central), start, 0)


def tree_archive():
    return zip_bytes([(info("src/a/f1.txt"), b"one"), (info("src/a/f2.log"), b"two"),
                      (info("src/b/F3.TXT"), b"three"), (info("top.txt"), b"top")])


class CommandLine(unittest.TestCase):
    def test_split_sets_of_both_namings(self):
        files = [(info("big.bin"), os.urandom(150000)), (info("d/small.txt"), b"small"), (info("last.txt"), b"z" * 9000)]
        for volumes in (3, 12):
            for advanced in (False, True):
                with self.subTest(volumes=volumes, advanced=advanced), tempfile.TemporaryDirectory() as tmp:
                    split_set(tmp, zip_bytes(files), volumes, advanced)
                    out = os.path.join(tmp, "out")
                    r = run("extract", "-q", "-d", out, os.path.join(tmp, "PACK.zip"))
                    self.assertEqual(r.returncode, 0, r.stderr)
                    for i, data in files:
                        self.assertEqual(read(os.path.join(out, i.filename)), data)
                    # A missing volume is named as its neighbours are spelled
                    # (the one before the last decides what the set is).
                    missing = "PACK_002.zip" if advanced else "PACK.z02"
                    os.remove(os.path.join(tmp, missing))
                    # list reads the directory only, on the last volumes;
                    # with 3 the set is taken for a single file, and said so.
                    for command, status in (("list", 4 if volumes == 3 else 0), ("test", 1)):
                        r = run(command, os.path.join(tmp, "PACK.zip"))
                        self.assertEqual(r.returncode, status, r.stderr)
                        if status:
                            self.assertIn(os.path.join(tmp, missing).encode(), r.stderr)

    def test_masks_and_names(self):
        # (selection, status, files extracted, text on standard error)
        cases = [
            (["src/a/f1.txt"], 0, ["src/a/f1.txt"], b""),
            (["src\\a\\f1.txt"], 0, ["src/a/f1.txt"], b""),
            (["src/*/f?.*"], 0, ["src/a/f1.txt", "src/a/f2.log", "src/b/F3.TXT"], b""),
            (["*.txt"], 0, ["src/a/f1.txt", "src/b/F3.TXT", "top.txt"], b""),
            (["-x", "src/a/*"], 0, ["src/b/F3.TXT", "top.txt"], b""),
            (["src/a/f1.txt", "nothing/here"], 5, ["src/a/f1.txt"],
             b"zipread: " + shown(b"nothing/here") + b": no matching entry"),
            (["*.doc"], 5, [], b"zipread: *.doc: no matching entry"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "tree.zip")
            write(path, tree_archive())
            for selection, status, files, said in cases:
                with self.subTest(selection=selection):
                    out = os.path.join(tmp, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    r = run("extract", "-q", "-d", out, path, *selection)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(said, r.stderr)
                    found = sorted(os.path.relpath(os.path.join(d, f), out).replace(os.sep, "/")
                                   for d, _, names in os.walk(out) for f in names)
                    self.assertEqual(found, sorted(files))
                    listed = run("list", "--json", path, *selection)
                    self.assertEqual(listed.returncode, status)
                    self.assertEqual(sorted(o["name"] for o in entries_of(listed.stdout)), sorted(files))

    def test_damage_is_told_and_counted(self):
        eleven = zip_bytes([(info("f%02d.bin" % n, compress_type=zipfile.ZIP_DEFLATED), os.urandom(3000))
                            for n in range(11)])
        cut_at = eleven.find(b"PK\x03\x04", 5 * 3000) + 2000  # inside the data of an entry
        cut_name = eleven[eleven.rfind(b"PK\x03\x04", 0, cut_at) + 30:][:7]
        one = zip_bytes([(info("only.txt"), b"only")])
        end = one.rfind(b"PK\x05\x06")
        zero_count = one[:end + 8] + b"\0\0\0\0" + one[end + 12:]
        two = zip_bytes([(info("one.txt"), b"1"), (info("only.txt"), b"only")])
        end = two.rfind(b"PK\x05\x06")
        count_low = two[:end + 8] + struct.pack("<HH", 1, 1) + two[end + 12:]
        masked = bytearray(one[:one.find(b"PK\x01\x02")])  # local headers only, as a rebuild sees them
        masked[6:8] = struct.pack("<H", 0x2041)
        # (name, bytes, status of list/test/extract, texts on standard error)
        cases = [
            ("cut", eleven[:cut_at], 1, [cut_name + b": the archive ends inside this entry's data"]),
            ("zero-count", zero_count, 4, [b"the end record counts 0 entries; 1 were read"]),
            ("count-low", count_low, 4, [b"the end record counts 1 entries; 2 were read"]),
            ("encrypted-directory", bytes(masked), 2, [b"the central directory is encrypted: not supported"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            for name, data, status, texts in cases:
                path = os.path.join(tmp, name + ".zip")
                write(path, data)
                for command in (["list"], ["test"], ["extract", "-q", "-d", os.path.join(tmp, name)]):
                    with self.subTest(case=name, command=command[0]):
                        r = run(*command, path)
                        self.assertEqual(r.returncode, status, r.stderr)
                        for text in texts:
                            self.assertIn(text, r.stderr)
            for name in ("zero-count", "count-low"):
                self.assertEqual(read(os.path.join(tmp, name, "only.txt")), b"only")
            r = run("list", tmp)
            self.assertEqual((r.returncode, r.stderr), (2, b"zipread: " + tmp.encode() + b": is a folder, not an archive\n"))

    def test_a_full_disk_fails_the_entry_and_stops(self):
        import resource
        import signal

        def small_files():
            # Files above 64 KiB cannot be written: as a full disk would.
            # (Under Wine too: the program's own process writes its files.)
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))

        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "a.zip")
            write(path, zip_bytes([(info("a.txt"), b"a"), (info("big.bin"), os.urandom(100000)), (info("c.txt"), b"c")]))
            out = os.path.join(tmp, "out")
            r = run("extract", "-q", "-d", out, path, preexec_fn=small_files)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn(b"big.bin: cannot write the file", r.stderr)
            self.assertIn(b"1 entries not extracted", r.stderr)
            self.assertEqual(sorted(os.listdir(out)), ["a.txt"])

    @unittest.skipUnless(hasattr(os, "openpty"), "needs a pseudo-terminal")
    def test_interrupt_leaves_nothing_half_done(self):
        import fcntl
        import signal
        import termios
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "zeros.zip")
            write(path, zeros_archive("zeros.bin", 2048))
            out = os.path.join(tmp, "out")
            os.makedirs(out)
            target = os.path.join(out, "zeros.bin")
            for existing in (None, b"kept as it was"):
                with self.subTest(existing=existing):
                    if existing is not None:
                        write(target, existing)
                    master, slave = os.openpty()
                    # The progress line fits a terminal of 40 columns.
                    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 40, 0, 0))
                    p = subprocess.Popen([*ZIPREAD, "extract", "-o", "always", "-d", out, path], stdin=slave,
                                         stdout=subprocess.DEVNULL, stderr=slave)
                    os.close(slave)
                    shown = b""
                    while b"%" not in shown:
                        chunk = os.read(master, 4096)
                        self.assertTrue(chunk, shown)
                        shown += chunk
                    # Through a runner, to the program itself: Wine turns
                    # SIGINT into the console's Ctrl-C event.
                    os.kill(started_program(p.pid), signal.SIGINT)
                    try:
                        while os.read(master, 4096):
                            pass
                    except OSError:
                        pass
                    os.close(master)
                    self.assertEqual(p.wait(timeout=60), 130)
                    if WINDOWS:
                        # Wine draws its console on the terminal with cursor
                        # sequences of its own.
                        shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown)
                    self.assertTrue(all(len(part) < 40 for line in shown.split(b"\n") for part in line.split(b"\r")),
                                    shown)
                    self.assertEqual(os.listdir(out), [] if existing is None else ["zeros.bin"])
                    if existing is not None:
                        self.assertEqual(read(target), existing)

    def test_conventions(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "tree.zip")
            data = tree_archive()
            write(path, data)
            # Standard output carries the entries' data and nothing else.
            r = run("extract", "-c", path, "src/a/*")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"onetwo", b""))
            # Every byte value passes both ways unchanged (no line-end or
            # end-of-file translation on Windows).
            every_byte = bytes(range(256)) + b"\r\n\n\x1a\r"
            r = run("extract", "-c", "-", stdin=None, input=zip_bytes([(info("bytes.bin"), every_byte)]))
            self.assertEqual((r.returncode, r.stdout), (0, every_byte), r.stderr)
            # The archive from standard input.
            r = run("list", "--json", "-", stdin=None, input=data)
            self.assertEqual([o["name"] for o in entries_of(r.stdout)],
                             ["src/a/f1.txt", "src/a/f2.log", "src/b/F3.TXT", "top.txt"])
            # -j: no folders; freshen: only files that are there and older.
            out = os.path.join(tmp, "j")
            self.assertEqual(run("extract", "-q", "-j", "-d", out, path).returncode, 0)
            self.assertEqual(sorted(os.listdir(out)), ["F3.TXT", "f1.txt", "f2.log", "top.txt"])
            os.remove(os.path.join(out, "top.txt"))
            write(os.path.join(out, "f1.txt"), b"mine")
            os.utime(os.path.join(out, "f1.txt"), (0, 0))
            self.assertEqual(run("extract", "-q", "-j", "-o", "freshen", "-d", out, path).returncode, 0)
            self.assertEqual(read(os.path.join(out, "f1.txt")), b"one")
            self.assertNotIn("top.txt", os.listdir(out))
            # The archive comment, in the table and in JSON.
            commented = os.path.join(tmp, "c.zip")
            write(commented, zip_bytes([(info("x"), b"x")], comment=b"made for a test"))
            self.assertIn(b"Archive comment: made for a test\n", run("list", commented).stdout)
            self.assertEqual(json.loads(run("list", "--json", commented).stdout.splitlines()[-1]),
                             {"archive": {"comment": "made for a test"}})
            # The technical listing.
            technical = run("list", "-v", commented).stdout
            for text in (b"host system", b"version needed", b"flags", b"extra fields", b"local header"):
                self.assertIn(text, technical)
            # Help and version; exit codes.
            for args, status, text in ((["--version"], 0, b"zipread "), (["list", "--help"], 0, b"usage: zipread list"),
                                       (["extract", "-h"], 0, b"--junk-paths"), (["--help"], 0, b"130  interrupted"),
                                       (["extract", "-c", "-d", tmp, path], 3, b"")):
                with self.subTest(args=args):
                    r = run(*args)
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn(text, r.stdout)

    def test_long_names_are_cut_outside_json(self):
        name = "d/" + "n" * 65000 + ".txt"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "long.zip")
            write(path, with_crc_broken(zip_bytes([(info(name), b"x")])))
            listed, tested = run("list", path), run("test", path)
            self.assertEqual(tested.returncode, 1)
            for text in (listed.stdout, tested.stderr):
                self.assertLess(len(text), 3000)
                self.assertIn("n\u2026n".encode(), text)
            self.assertEqual(entries_of(run("list", "--json", path).stdout)[0]["name"], name)

    @unittest.skipUnless(shutil.which("zip"), "needs zip")
    def test_password_sources(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "enc.zip")
            write(path, encrypted_entry_named(tmp, "secret.txt"))
            pwfile = os.path.join(tmp, "pw")
            write(pwfile, b"pw\n")
            env = dict(os.environ, ZIPREAD_PASSWORD="pw")
            cases = [
                (["test", path], {"env": env}, 0),
                (["test", "--password-file", pwfile, path], {}, 0),
                (["test", path], {"env": dict(os.environ, ZIPREAD_PASSWORD="wrong")}, 1),
            ]
            for args, extra, status in cases:
                with self.subTest(args=args, env=extra.get("env", {}).get("ZIPREAD_PASSWORD")):
                    r = run(*args, **extra)
                    self.assertEqual(r.returncode, status, r.stderr)
            r = run("extract", "-c", path, env=env)
            self.assertEqual(r.stdout, b"secret")

    def test_code_pages_from_options_and_environment(self):
        name = "Файл.txt"
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "cp866.zip")
            # A name in code page 866 without the UTF-8 flag, as DOS tools wrote it.
            write(path, zip_bytes([(info("XXXX.txt"), b"x")]).replace(b"XXXX.txt", name.encode("cp866")))
            cases = [
                ([], {"ZA_OEMCP": "866"}, 0, name),
                (["--oem-cp", "866"], {}, 0, name),
                (["--oem-cp", "437"], {"ZA_OEMCP": "866"}, 0, name.encode("cp866").decode("cp437")),
                ([], {"ZA_OEMCP": "cyrillic"}, 3, None),
            ]
            for args, env, status, listed in cases:
                with self.subTest(args=args, env=env):
                    r = subprocess.run([*ZIPREAD, "list", "--json", *args, path], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, **env))
                    self.assertEqual(r.returncode, status, r.stderr)
                    if listed is not None:
                        self.assertEqual(entries_of(r.stdout)[0]["name"], listed)


def own_wine_prefix(command):
    """A copy of the build tree's Wine prefix for this script alone (files
    linked, the registry copied), named to the runner by ZA_WINEPREFIX: the
    server that the kept run holds up is then this script's own, and the
    Wine tests that run beside it keep theirs."""
    # The first run makes the build tree's prefix if it is not there yet.
    subprocess.run([*command, "--version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    tree = os.path.dirname(os.path.abspath(command[-1]))
    while not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
        if os.path.dirname(tree) == tree:
            return None
        tree = os.path.dirname(tree)
    shared = os.path.join(tree, "wineprefix")
    if not os.path.exists(os.path.join(shared, ".za-ready")):
        return None
    private = os.path.join(tempfile.mkdtemp(prefix="zipread-cli-wine-"), "prefix")
    subprocess.run(["cp", "-al", shared, private], check=True)
    for name in os.listdir(shared):
        if name.endswith(".reg"):
            os.remove(os.path.join(private, name))
            shutil.copy2(os.path.join(shared, name), os.path.join(private, name))
    os.environ["ZA_WINEPREFIX"] = private
    return private


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--runner"]:
        ZIPREAD, WINDOWS, args = [args[1]], True, args[2:]
    ZIPREAD, FIXTURES = ZIPREAD + [args[0]], args[1]
    keeper = private = None
    if WINDOWS:
        private = own_wine_prefix(ZIPREAD)
        # One zipread stays running for the whole run, reading an archive
        # from a pipe that is closed at the end: Wine keeps its server and
        # services up meanwhile instead of starting them for every run (3 s
        # each on a busy machine), and none of them is started under the
        # file size limit of the full-disk case.
        keeper = subprocess.Popen([*ZIPREAD, "list", "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        # Until it has reached the server, a run could start one of its own,
        # which would keep that run's output pipes open.
        for _ in range(1200):
            if has_socket(keeper.pid):
                break
            time.sleep(0.1)
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        if keeper:
            keeper.stdin.close()
            keeper.wait(timeout=60)
        if private:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=private), check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shutil.rmtree(os.path.dirname(private), ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)
