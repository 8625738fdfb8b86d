#!/usr/bin/env python3
"""Extracts generated encrypted archives with zipread and with other ZIP
readers, in one run, and prints each reader's time as a ratio to zipread's,
with peak memory.

usage: bench_crypto.py ZIPREAD [--size MIB] [--files N] [--runs N] [--work DIR]
                       [--out DIR] [--micro PATH] [--only big|small]

Archives:
  - four files of SIZE MiB each (default 256) of mixed data, deflated,
    AES-256 (WinZip AES, written by 7z): zipread, 7z, bsdtar;
  - the same, traditional PKWARE encryption (written by zip -P): zipread,
    7z, bsdtar, unzip;
  - FILES small files (default 20,000, 200 bytes to 6 KiB), deflated, AES-256
    (written by 7z): zipread, 7z, bsdtar. Key derivation dominates here.
Each command runs once to warm the page cache; then the commands take turns,
RUNS rounds (default 5) of one run each into a fresh folder, so that a change
in the machine's load hits all of them alike; the median wall time counts. A
ratio above 1.0 means the peer is slower than zipread.

Before the archives it prints the key derivation's cost (milliseconds per
AES-256 key) from the micro_crypto benchmark next to zipread (build tree
bench/micro_crypto), or from --micro.
"""
import argparse
import json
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


def make_tree(work, name, fill):
    """A source folder made once by fill(folder) and kept for later runs."""
    src = os.path.join(work, name)
    if os.path.isdir(src):
        return src
    tmp = src + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    fill(tmp)
    os.rename(tmp, src)
    return src


def make_source(work, mib):
    def fill(folder):
        rng = random.Random(3)
        text = b"".join(b"line %d of the form filler's data, %s\n" % (i, b"x" * (i % 40)) for i in range(20000))
        for n in range(4):
            with open(os.path.join(folder, "big%d.bin" % n), "wb") as f:
                left = mib << 20
                while left > 0:
                    # Mixed data: text that compresses well and random runs
                    # that do not.
                    chunk = text if rng.random() < 0.6 else rng.randbytes(1 << 20)
                    f.write(chunk[:left])
                    left -= min(left, len(chunk))
    return make_tree(work, "crypto-src-%d" % mib, fill)


def make_small_source(work, files):
    def fill(folder):
        rng = random.Random(5)
        words = [b"form", b"grant", b"applicant", b"budget", b"2024", b"Velmaro", b"field", b"total"]
        for i in range(files):
            sub = os.path.join(folder, "dir%03d" % (i // 200))
            os.makedirs(sub, exist_ok=True)
            size = rng.randint(200, 6144)
            with open(os.path.join(sub, "file%05d.txt" % i), "wb") as f:
                f.write(b" ".join(rng.choice(words) for _ in range(size // 5))[:size])
    return make_tree(work, "crypto-small-src-%d" % files, fill)


def make_archive(work, src, mib, kind):
    zip_path = os.path.abspath(os.path.join(work, "crypto-%d-%s.zip" % (mib, kind)))
    if os.path.exists(zip_path):
        return zip_path
    tmp = zip_path + ".tmp.zip"
    if os.path.exists(tmp):
        os.remove(tmp)
    if kind.endswith("aes256"):
        run(["7z", "a", "-tzip", "-mx5", "-mem=AES256", "-p" + PASSWORD, tmp, "."], cwd=src)
    else:
        run(["zip", "-q", "-6", "-P", PASSWORD, "-r", tmp, "."], cwd=src)
    os.rename(tmp, zip_path)
    return zip_path


def run_once(cmd, out_dir):
    """One timed run into a fresh folder: (seconds, peak KiB)."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    argv = [a.replace("{OUT}", out_dir) for a in cmd]
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=out_dir)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return elapsed, int(r.stderr.decode().strip().splitlines()[-1])


def measure_alternating(commands, out_dir, runs):
    """Warms each command once, then runs them in turns, RUNS rounds; the
    order rotates every round. Returns [(name, median seconds, peak KiB)]."""
    samples = {name: [] for name, _ in commands}
    peaks = {name: 0 for name, _ in commands}
    for _, cmd in commands:
        run_once(cmd, out_dir)
    for i in range(runs):
        k = i % len(commands)
        for name, cmd in commands[k:] + commands[:k]:
            t, peak = run_once(cmd, out_dir)
            samples[name].append(t)
            peaks[name] = max(peaks[name], peak)
    shutil.rmtree(out_dir, ignore_errors=True)
    return [(name, statistics.median(samples[name]), peaks[name]) for name, _ in commands]


def print_key_cost(micro):
    """Milliseconds of processor time per AES-256 key (1000 iterations of
    PBKDF2-HMAC-SHA1, 66 bytes), with the processor's instructions and
    with the portable code."""
    if not micro or not os.path.exists(micro):
        print("key derivation: micro_crypto not found (build the native preset with Google Benchmark)")
        return
    r = subprocess.run([micro, "--benchmark_filter=PBKDF2_AES256Key", "--benchmark_format=json",
                        "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                       check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for b in json.loads(r.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            factor = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
            print("key derivation (%s): %.3f ms per AES-256 key (processor time, median of 5)"
                  % (b.get("label", b["name"]), b["cpu_time"] * factor))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--size", type=int, default=256, help="MiB per file")
    ap.add_argument("--files", type=int, default=20000, help="files of the small-files corpus")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default="build/bench")
    ap.add_argument("--out", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                    help="where the readers write (default: a tmpfs, so that disk write-back does not decide)")
    ap.add_argument("--micro", help="micro_crypto benchmark (default: bench/micro_crypto of zipread's build tree)")
    ap.add_argument("--only", choices=("big", "small"), help="run only one kind of corpus")
    args = ap.parse_args()
    for tool in ("7z", "zip", "/usr/bin/time"):
        if not shutil.which(tool):
            raise SystemExit("bench_crypto: %s is needed to write the archives and time the readers" % tool)
    os.makedirs(args.work, exist_ok=True)
    zipread = os.path.abspath(args.zipread)
    micro = args.micro or os.path.join(os.path.dirname(os.path.dirname(zipread)), "bench", "micro_crypto")
    print_key_cost(micro)
    out = os.path.abspath(os.path.join(args.out or args.work, "za-bench-crypto-out"))

    zipread_cmd = ("zipread extract", [zipread, "extract", "-q", "-o", "always", "-p", PASSWORD, "-d", "{OUT}",
                                       "ARCHIVE"])
    sevenzip = ("7z x", ["7z", "x", "-y", "-p" + PASSWORD, "-o{OUT}", "ARCHIVE"])
    bsdtar = ("bsdtar -xf", ["bsdtar", "--passphrase", PASSWORD, "-xf", "ARCHIVE", "-C", "{OUT}"])
    unzip = ("unzip -P", ["unzip", "-q", "-o", "-P", PASSWORD, "ARCHIVE", "-d", "{OUT}"])
    cases = []
    if args.only != "small":
        src = make_source(args.work, args.size)
        cases += [
            ("4 x %d MiB deflated, AES-256" % args.size, make_archive(args.work, src, args.size, "aes256"),
             [zipread_cmd, sevenzip, bsdtar]),
            ("4 x %d MiB deflated, traditional" % args.size, make_archive(args.work, src, args.size, "zipcrypto"),
             [zipread_cmd, unzip, sevenzip, bsdtar]),
        ]
    if args.only != "big":
        small = make_small_source(args.work, args.files)
        cases.append(("%d small files deflated, AES-256" % args.files,
                      make_archive(args.work, small, args.files, "small-aes256"), [zipread_cmd, sevenzip, bsdtar]))
    for title, archive, commands in cases:
        present = []
        for name, cmd in commands:
            if not shutil.which(cmd[0]):
                print("  (%s not installed: skipped)" % cmd[0])
                continue
            present.append((name, [archive if a == "ARCHIVE" else a for a in cmd]))
        results = measure_alternating(present, out, args.runs)
        base = results[0][1]
        print("%s (%s, %d bytes), median of %d alternating runs" % (title, os.path.basename(archive),
                                                                     os.path.getsize(archive), args.runs))
        print("  %-16s %10s %10s  %s" % ("reader", "time", "peak", "time ratio to zipread"))
        for name, t, peak in results:
            print("  %-16s %8.0f ms %6.1f MiB  %.2f" % (name, t * 1000, peak / 1024.0, t / base))
    return 0


if __name__ == "__main__":
    sys.exit(main())
