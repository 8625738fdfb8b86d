#!/usr/bin/env python3
"""Extracts generated encrypted archives with zipread and with other ZIP
readers, in one run, and prints each reader's time as a ratio to zipread's,
with peak memory.

usage: bench_crypto.py ZIPREAD [--size MIB] [--small N] [--runs N] [--work DIR] [--out DIR] [--before ZIPREAD] [--micro PATH]

First it prints the key derivation's cost (milliseconds per AES-256 key) from
the micro_crypto benchmark beside zipread's build tree (or --micro).

Archives: four files of SIZE MiB each (default 256) of mixed data, and N
small files (default 20,000), each
  - deflated with AES-256 (WinZip AES, written by 7z): zipread, 7z, 7zz,
    bsdtar;
  - deflated with traditional PKWARE encryption (written by zip -P): zipread,
    7z, 7zz, bsdtar, unzip.
Each corpus runs on one core (every reader pinned to the same core, the
goals apply there) and with threads. The commands of a corpus run in turn,
RUNS rounds after a warming round (benchlib.py); a ratio above 1.0 means the
peer is slower than zipread.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys

from benchlib import NO_LIBZIP, compare, mixed_file, peers, run, small_tree, test_reference

PASSWORD = "bench-Secret-42"


def make_source(work, name, fill):
    src = os.path.join(work, name)
    if os.path.isdir(src):
        return src
    tmp = src + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    fill(tmp)
    os.rename(tmp, src)
    return src


def make_archive(work, src, label, kind):
    zip_path = os.path.abspath(os.path.join(work, "crypto-%s-%s.zip" % (label, kind)))
    if os.path.exists(zip_path):
        return zip_path
    tmp = zip_path + ".tmp.zip"
    if os.path.exists(tmp):
        os.remove(tmp)
    if kind == "aes256":
        run(["7z", "a", "-tzip", "-mx5", "-mem=AES256", "-p" + PASSWORD, tmp, "."], cwd=src)
    else:
        run(["zip", "-q", "-6", "-P", PASSWORD, "-r", tmp, "."], cwd=src)
    os.rename(tmp, zip_path)
    return zip_path


def print_key_cost(micro):
    """Milliseconds of processor time per AES-256 key (1000 iterations of
    PBKDF2-HMAC-SHA1, 66 bytes), from the micro_crypto benchmark."""
    if not micro or not os.path.exists(micro):
        print("key derivation: micro_crypto not found (build the native preset with Google Benchmark)")
        return
    r = subprocess.run([micro, "--benchmark_filter=PBKDF2_AES256Key", "--benchmark_format=json",
                        "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
            if b["run_name"].startswith("BM_PBKDF2_AES256Key_Shared"):
                print("key derivation (%s): %.3f ms per AES-256 key (elapsed, median of 5)"
                      % (b.get("label", b["name"]), b["real_time"] * factor))
            else:
                print("key derivation (%s): %.3f ms per AES-256 key (processor time, median of 5; goal <= 0.45)"
                      % (b.get("label", b["name"]), b["cpu_time"] * factor))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--size", type=int, default=256, help="MiB per large file")
    ap.add_argument("--small", type=int, default=20000, help="number of small files")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default="build/bench")
    ap.add_argument("--out", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                    help="where the readers write (default: a tmpfs, so that disk write-back does not decide)")
    ap.add_argument("--micro", help="micro_crypto benchmark (default: bench/micro_crypto of zipread's build tree)")
    ap.add_argument("--before", help="an earlier zipread build, timed in the same rounds")
    ap.add_argument("--no-references", action="store_true", help="leave out the rows of zipread test")
    args = ap.parse_args()
    before = os.path.abspath(args.before) if args.before else None
    print_key_cost(args.micro or os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.zipread))),
                                              "bench", "micro_crypto"))
    for tool in ("7z", "zip", "/usr/bin/time"):
        if not shutil.which(tool):
            raise SystemExit("bench_crypto: %s is needed to write the archives and time the readers" % tool)
    os.makedirs(args.work, exist_ok=True)
    sevenzip = peers(("7z x", ["7z", "x", "-y", "-p" + PASSWORD, "-o{OUT}", "{ARCHIVE}"], None),
                     ("7zz x", ["7zz", "x", "-y", "-p" + PASSWORD, "-o{OUT}", "{ARCHIVE}"], None))
    bsdtar = peers(("bsdtar -xf", ["bsdtar", "--passphrase", PASSWORD, "-xf", "{ARCHIVE}", "-C", "{OUT}"], None))
    unzip = peers(("unzip -P", ["unzip", "-q", "-o", "-P", PASSWORD, "{ARCHIVE}", "-d", "{OUT}"], None))
    large = make_source(args.work, "crypto-src-%d" % args.size,
                        lambda d: [mixed_file(os.path.join(d, "big%d.bin" % n), args.size << 20, random.Random(3 + n))
                                   for n in range(4)])
    small = make_source(args.work, "crypto-small-src-%d" % args.small,
                        lambda d: small_tree(d, args.small, random.Random(4)))
    large_label, small_label = "%d" % args.size, "small%d" % args.small
    test = [] if args.no_references else test_reference(os.path.abspath(args.zipread), ["-p", PASSWORD])
    cases = [
        ("4 x %d MiB deflated, AES-256" % args.size, make_archive(args.work, large, large_label, "aes256"),
         sevenzip + bsdtar, 2.0, test),
        ("4 x %d MiB deflated, traditional" % args.size, make_archive(args.work, large, large_label, "zipcrypto"),
         unzip + sevenzip + bsdtar, 2.0, test),
        ("%d small files, AES-256" % args.small, make_archive(args.work, small, small_label, "aes256"),
         sevenzip + bsdtar, 2.0, test),
        ("%d small files, traditional" % args.small, make_archive(args.work, small, small_label, "zipcrypto"),
         unzip + sevenzip + bsdtar, None, test),
    ]
    out = os.path.abspath(os.path.join(args.out or args.work, "za-bench-crypto-out"))
    print(NO_LIBZIP + "\n")
    for title, archive, commands, goal, references in cases:
        compare(title, archive, os.path.abspath(args.zipread), ["-p", PASSWORD], commands, args.runs, out, goal,
                before, references)
    return 0


if __name__ == "__main__":
    sys.exit(main())
