#!/usr/bin/env python3
"""zipread as a user runs it: listing agrees with Python's zipfile, extraction
gives unzip's bytes, and the exit status tells the outcomes apart.

usage: test_zipread.py ZIPREAD FIXTURE_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

ZIPREAD = FIXTURES = None


def run(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([ZIPREAD, *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def plain_fixtures():
    return sorted(n for n in os.listdir(FIXTURES) if n.endswith(".zip") and not n.startswith("enc_"))


class ListJson(unittest.TestCase):
    def test_agrees_with_zipfile(self):
        for name in plain_fixtures():
            with self.subTest(name=name):
                path = os.path.join(FIXTURES, name)
                r = run("list", "--json", path)
                self.assertEqual(r.returncode, 0, r.stderr)
                ours = [json.loads(line) for line in r.stdout.decode().splitlines()]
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
            # prompt (the default) answers "no" without a terminal
            self.assertEqual(run("extract", "-q", "-d", out, path).returncode, 0)
            self.assertEqual(read(target), b"mine")
            self.assertEqual(run("extract", "-q", "-o", "never", "-d", out, path).returncode, 0)
            self.assertEqual(read(target), b"mine")
            self.assertEqual(run("extract", "-q", "-o", "always", "-d", out, path).returncode, 0)
            self.assertNotEqual(read(target), b"mine")


if __name__ == "__main__":
    ZIPREAD, FIXTURES = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
