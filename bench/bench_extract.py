#!/usr/bin/env python3
"""Extracts generated corpora with zipread and with other ZIP readers, in one
run, and prints each reader's time as a ratio to zipread's, with peak memory.

usage: bench_extract.py ZIPREAD [--size MIB] [--small N] [--runs N] [--work DIR]

Corpora: N small files in folders (default 20,000); four files of SIZE MiB
each (default 256) of mixed data, deflated; the same four stored. Each
command runs once to warm the page cache, then RUNS times into a fresh
folder; the median wall time counts. Peak memory is the maximum resident set
size reported by /usr/bin/time. A ratio above 1.0 means the peer is slower.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_small(work, count):
    zip_path = os.path.join(work, "small-%d.zip" % count)
    if os.path.exists(zip_path):
        return zip_path
    src = os.path.join(work, "small-src")
    shutil.rmtree(src, ignore_errors=True)
    rng = random.Random(1)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"form", b"field", b"value", b"\xc3\xa1rv\xc3\xadz"]
    for i in range(count):
        folder = os.path.join(src, "d%03d" % (i // 200), "s%02d" % (i // 20 % 10))
        os.makedirs(folder, exist_ok=True)
        body = b" ".join(rng.choice(words) for _ in range(rng.randint(5, 400)))
        with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
            f.write(body)
    run(["zip", "-q", "-r", os.path.abspath(zip_path), "."], cwd=src)
    shutil.rmtree(src)
    return zip_path


def make_large(work, mib, stored):
    zip_path = os.path.join(work, "large-%d-%s.zip" % (mib, "stored" if stored else "deflated"))
    if os.path.exists(zip_path):
        return zip_path
    src = os.path.join(work, "large-src-%d" % mib)
    if not os.path.isdir(src):
        os.makedirs(src)
        rng = random.Random(2)
        text = b"".join(b"line %d of the form filler's data, %s\n" % (i, b"x" * (i % 40)) for i in range(20000))
        for n in range(4):
            with open(os.path.join(src, "big%d.bin" % n), "wb") as f:
                left = mib << 20
                while left > 0:
                    # Mixed data: text that compresses well and random runs
                    # that do not.
                    chunk = text if rng.random() < 0.6 else os.urandom(1 << 20)
                    f.write(chunk[:left])
                    left -= min(left, len(chunk))
    run(["zip", "-q", "-0" if stored else "-6", "-r", os.path.abspath(zip_path), "."], cwd=src)
    return zip_path


def measure(cmd, out_dir, runs):
    samples, peaks = [], []
    for i in range(runs + 1):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        argv = [a.replace("{OUT}", out_dir) for a in cmd]
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, cwd=out_dir)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            raise SystemExit("failed: %s\n%s" % (" ".join(argv), r.stderr.decode(errors="replace")))
        if i > 0:  # the first run warms the cache
            samples.append(elapsed)
            peaks.append(int(r.stderr.decode().strip().splitlines()[-1]))
    shutil.rmtree(out_dir, ignore_errors=True)
    return statistics.median(samples), max(peaks)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--size", type=int, default=256, help="MiB per large file")
    ap.add_argument("--small", type=int, default=20000, help="number of small files")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default="build/bench")
    ap.add_argument("--out", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                    help="where the readers write (default: a tmpfs, so that disk write-back does not decide)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    zipread = os.path.abspath(args.zipread)
    corpora = [("%d small files" % args.small, make_small(args.work, args.small)),
               ("4 x %d MiB deflated" % args.size, make_large(args.work, args.size, False)),
               ("4 x %d MiB stored" % args.size, make_large(args.work, args.size, True))]
    out = os.path.abspath(os.path.join(args.out or args.work, "za-bench-out"))
    for title, archive in corpora:
        archive = os.path.abspath(archive)
        commands = [("zipread extract", [zipread, "extract", "-q", "-o", "always", "-d", "{OUT}", archive]),
                    ("unzip -o", ["unzip", "-q", "-o", archive, "-d", "{OUT}"]),
                    ("7z x", ["7z", "x", "-y", "-o{OUT}", archive]),
                    ("bsdtar -xf", ["bsdtar", "-xf", archive, "-C", "{OUT}"])]
        commands = [(n, c) for n, c in commands if shutil.which(c[0])]
        results = [(name, *measure(cmd, out, args.runs)) for name, cmd in commands]
        base = results[0][1]
        print("%s (%s, %d bytes), median of %d runs" % (title, os.path.basename(archive), os.path.getsize(archive), args.runs))
        print("  %-16s %10s %8s  %s" % ("reader", "time", "peak", "time ratio to zipread"))
        for name, t, peak in results:
            print("  %-16s %8.0f ms %6.1f MiB  %.2f" % (name, t * 1000, peak / 1024.0, t / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
