#!/usr/bin/env python3
"""Extracts generated corpora with zipread and with other ZIP readers, in one
run, and prints each reader's time as a ratio to zipread's, with peak memory.

usage: bench_extract.py ZIPREAD [--size MIB] [--small N] [--runs N] [--work DIR] [--out DIR] [--before ZIPREAD]

Corpora: N small files in folders (default 20,000), deflated; four files of
SIZE MiB each (default 256) of mixed data, deflated; the same four stored.
Each corpus runs on one core (every reader pinned to the same core, the
goals apply there) and with threads. The commands of a corpus run in turn,
RUNS rounds after a warming round (benchlib.py); a ratio above 1.0 means the
peer is slower than zipread.
"""
import argparse
import os
import random
import shutil
import sys

from benchlib import NO_LIBZIP, compare, copy_floor, mixed_file, peers, run, small_tree, test_reference


def make_small(work, count):
    zip_path = os.path.abspath(os.path.join(work, "small-%d.zip" % count))
    if os.path.exists(zip_path):
        return zip_path
    src = os.path.join(work, "small-src")
    shutil.rmtree(src, ignore_errors=True)
    small_tree(src, count, random.Random(1))
    run(["zip", "-q", "-r", zip_path + ".tmp.zip", "."], cwd=src)
    os.rename(zip_path + ".tmp.zip", zip_path)
    shutil.rmtree(src)
    return zip_path


def make_large(work, mib, stored):
    zip_path = os.path.abspath(os.path.join(work, "large-%d-%s.zip" % (mib, "stored" if stored else "deflated")))
    if os.path.exists(zip_path):
        return zip_path
    src = os.path.join(work, "large-src-%d" % mib)
    if not os.path.isdir(src):
        os.makedirs(src + ".tmp", exist_ok=True)
        rng = random.Random(2)
        for n in range(4):
            mixed_file(os.path.join(src + ".tmp", "big%d.bin" % n), mib << 20, rng)
        os.rename(src + ".tmp", src)
    run(["zip", "-q", "-0" if stored else "-6", "-r", zip_path + ".tmp.zip", "."], cwd=src)
    os.rename(zip_path + ".tmp.zip", zip_path)
    return zip_path


PEERS = peers(("unzip -o", ["unzip", "-q", "-o", "{ARCHIVE}", "-d", "{OUT}"], None),
              ("7z x", ["7z", "x", "-y", "-o{OUT}", "{ARCHIVE}"], None),
              ("7zz x", ["7zz", "x", "-y", "-o{OUT}", "{ARCHIVE}"], None),
              ("bsdtar -xf", ["bsdtar", "-xf", "{ARCHIVE}", "-C", "{OUT}"], None))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--size", type=int, default=256, help="MiB per large file")
    ap.add_argument("--small", type=int, default=20000, help="number of small files")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default="build/bench")
    ap.add_argument("--out", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                    help="where the readers write (default: a tmpfs, so that disk write-back does not decide)")
    ap.add_argument("--before", help="an earlier zipread build, timed in the same rounds")
    ap.add_argument("--no-references", action="store_true",
                    help="leave out the rows of zipread test and of dd copying the stored archive")
    args = ap.parse_args()
    before = os.path.abspath(args.before) if args.before else None
    os.makedirs(args.work, exist_ok=True)
    zipread = os.path.abspath(args.zipread)
    test = [] if args.no_references else test_reference(zipread, ())
    copy = [] if args.no_references else copy_floor()
    corpora = [("%d small files, deflated" % args.small, make_small(args.work, args.small), 2.0, test),
               ("4 x %d MiB deflated" % args.size, make_large(args.work, args.size, False), 2.0, test),
               ("4 x %d MiB stored" % args.size, make_large(args.work, args.size, True), 1.8, test + copy)]
    out = os.path.abspath(os.path.join(args.out or args.work, "za-bench-out"))
    print(NO_LIBZIP + "\n")
    for title, archive, goal, references in corpora:
        compare(title, archive, zipread, (), PEERS, args.runs, out, goal, before, references)
    return 0


if __name__ == "__main__":
    sys.exit(main())
