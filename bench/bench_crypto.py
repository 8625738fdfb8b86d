#!/usr/bin/env python3
"""Extracts generated encrypted archives with zipread and with other ZIP
readers, in one run, and prints each reader's time as a ratio to zipread's,
with peak memory.

usage: bench_crypto.py ZIPREAD [--size MIB] [--runs N] [--work DIR] [--out DIR]

Archives: four files of SIZE MiB each (default 256) of mixed data, deflated,
  - AES-256 (WinZip AES, written by 7z): zipread, 7z, bsdtar;
  - traditional PKWARE encryption (written by zip -P): zipread, 7z, bsdtar,
    unzip.
Each command runs once to warm the page cache, then RUNS times into a fresh
folder; the median wall time counts. A ratio above 1.0 means the peer is
slower than zipread.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

PASSWORD = "bench-Secret-42"


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_source(work, mib):
    src = os.path.join(work, "crypto-src-%d" % mib)
    if os.path.isdir(src):
        return src
    tmp = src + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    rng = random.Random(3)
    text = b"".join(b"line %d of the form filler's data, %s\n" % (i, b"x" * (i % 40)) for i in range(20000))
    for n in range(4):
        with open(os.path.join(tmp, "big%d.bin" % n), "wb") as f:
            left = mib << 20
            while left > 0:
                # Mixed data: text that compresses well and random runs that
                # do not.
                chunk = text if rng.random() < 0.6 else rng.randbytes(1 << 20)
                f.write(chunk[:left])
                left -= min(left, len(chunk))
    os.rename(tmp, src)
    return src


def make_archive(work, src, mib, kind):
    zip_path = os.path.abspath(os.path.join(work, "crypto-%d-%s.zip" % (mib, kind)))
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


def measure(cmd, out_dir, runs):
    samples, peaks = [], []
    for i in range(runs + 1):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        argv = [a.replace("{OUT}", out_dir) for a in cmd]
        start = time.perf_counter()
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=out_dir)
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
    ap.add_argument("--size", type=int, default=256, help="MiB per file")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default="build/bench")
    ap.add_argument("--out", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                    help="where the readers write (default: a tmpfs, so that disk write-back does not decide)")
    args = ap.parse_args()
    for tool in ("7z", "zip", "/usr/bin/time"):
        if not shutil.which(tool):
            raise SystemExit("bench_crypto: %s is needed to write the archives and time the readers" % tool)
    os.makedirs(args.work, exist_ok=True)
    zipread = os.path.abspath(args.zipread)
    src = make_source(args.work, args.size)
    out = os.path.abspath(os.path.join(args.out or args.work, "za-bench-crypto-out"))
    cases = [
        ("4 x %d MiB deflated, AES-256" % args.size, make_archive(args.work, src, args.size, "aes256"),
         [("zipread extract", [zipread, "extract", "-q", "-o", "always", "-p", PASSWORD, "-d", "{OUT}", "ARCHIVE"]),
          ("7z x", ["7z", "x", "-y", "-p" + PASSWORD, "-o{OUT}", "ARCHIVE"]),
          ("bsdtar -xf", ["bsdtar", "--passphrase", PASSWORD, "-xf", "ARCHIVE", "-C", "{OUT}"])]),
        ("4 x %d MiB deflated, traditional" % args.size, make_archive(args.work, src, args.size, "zipcrypto"),
         [("zipread extract", [zipread, "extract", "-q", "-o", "always", "-p", PASSWORD, "-d", "{OUT}", "ARCHIVE"]),
          ("unzip -P", ["unzip", "-q", "-o", "-P", PASSWORD, "ARCHIVE", "-d", "{OUT}"]),
          ("7z x", ["7z", "x", "-y", "-p" + PASSWORD, "-o{OUT}", "ARCHIVE"]),
          ("bsdtar -xf", ["bsdtar", "--passphrase", PASSWORD, "-xf", "ARCHIVE", "-C", "{OUT}"])]),
    ]
    for title, archive, commands in cases:
        results = []
        for name, cmd in commands:
            if not shutil.which(cmd[0]):
                print("  (%s not installed: skipped)" % cmd[0])
                continue
            cmd = [archive if a == "ARCHIVE" else a for a in cmd]
            results.append((name, *measure(cmd, out, args.runs)))
        base = results[0][1]
        print("%s (%s, %d bytes), median of %d runs" % (title, os.path.basename(archive), os.path.getsize(archive),
                                                        args.runs))
        print("  %-16s %10s %10s  %s" % ("reader", "time", "peak", "time ratio to zipread"))
        for name, t, peak in results:
            print("  %-16s %8.0f ms %6.1f MiB  %.2f" % (name, t * 1000, peak / 1024.0, t / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
