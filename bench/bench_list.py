#!/usr/bin/env python3
"""Lists a generated 20,000-entry archive with zipread and with other ZIP
readers, in one run, and prints each reader's time as a ratio to zipread's.

usage: bench_list.py ZIPREAD [--entries N] [--runs N] [--work DIR]

Each command runs once to warm the page cache, then RUNS times; the median
wall time counts. A ratio above 1.0 means the peer is slower than zipread.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
import zipfile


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


def time_command(cmd, runs):
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        samples.append(time.perf_counter() - start)
    return statistics.median(samples)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--entries", type=int, default=20000)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--work", default="build/bench")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, "list-%d.zip" % args.entries)
    make_archive(archive, args.entries)

    commands = [("zipread list", [args.zipread, "list", archive])]
    peers = [("unzip -l", ["unzip", "-l", archive]),
             ("7z l", ["7z", "l", archive]),
             ("bsdtar -tf", ["bsdtar", "-tf", archive])]
    for name, cmd in peers:
        if shutil.which(cmd[0]):
            commands.append((name, cmd))
        else:
            print("(%s not installed: skipped)" % cmd[0])

    times = [(name, time_command(cmd, args.runs)) for name, cmd in commands]
    base = times[0][1]
    print("listing %d entries (%d bytes), median of %d runs" % (args.entries, os.path.getsize(archive), args.runs))
    print("%-14s %10s  %s" % ("reader", "time", "ratio to zipread"))
    for name, t in times:
        print("%-14s %8.1f ms  %.2f" % (name, t * 1000, t / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
