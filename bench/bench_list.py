#!/usr/bin/env python3
"""Lists generated archives of 20,000 and 70,000 entries with zipread and
with other ZIP readers, in one run, and prints each reader's time as a ratio
to zipread's, with peak memory (goal for zipread: 16 MiB or less).

usage: bench_list.py ZIPREAD [--entries N ...] [--runs N] [--work DIR]

The commands of an archive run in turn, RUNS rounds after a warming round
(benchlib.py); a ratio above 1.0 means the peer is slower than zipread.
"""
import argparse
import os
import sys
import tempfile
import zipfile

from benchlib import measure_alternating, report


def make_archive(path, entries):
    if os.path.exists(path):
        with zipfile.ZipFile(path) as z:
            if len(z.infolist()) == entries:
                return
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(entries):
            folder = "dir%03d/sub%02d" % (i // 200, (i // 20) % 10)
            body = ("entry %d of the benchmark archive\n" % i) * (1 + i % 7)
            info = zipfile.ZipInfo("%s/file%05d.txt" % (folder, i), date_time=(2024, 5, 17, 12, 30, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--entries", type=int, nargs="+", default=[20000, 70000])
    ap.add_argument("--runs", type=int, default=9)
    ap.add_argument("--work", default="build/bench")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    commands = [("zipread list", [os.path.abspath(args.zipread), "list", "{ARCHIVE}"], None),
                ("unzip -l", ["unzip", "-l", "{ARCHIVE}"], None),
                ("7z l", ["7z", "l", "{ARCHIVE}"], None),
                ("bsdtar -tf", ["bsdtar", "-tf", "{ARCHIVE}"], None)]
    out = os.path.join(tempfile.gettempdir(), "bench-list")
    for entries in args.entries:
        archive = os.path.abspath(os.path.join(args.work, "list-%d.zip" % entries))
        make_archive(archive, entries)
        results = measure_alternating(commands, archive, out, args.runs)
        report("listing %d entries" % entries, archive, args.runs, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
