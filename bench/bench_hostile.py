#!/usr/bin/env python3
"""Opening archives built to make a reader's work grow faster than the file:
each hostile archive is listed beside an ordinary one of the same shape, in
alternating rounds, and the ratio hostile / ordinary is printed (the goal is
at most 3).

  names:    65,534 entries whose names all hash alike under a rotate-xor
            hash (a 16-character string doubled) against as many plain names
  recovery: no end record and 100,000 local headers that announce a data
            descriptor without one, against 100,000 plain headers

usage: bench_hostile.py ZIPREAD [--runs N] [--work DIR]
"""
import argparse
import os
import statistics
import struct
import subprocess
import time
import zlib


def local(name, data, flag=0):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flag, 0, 0, 0, zlib.crc32(data), len(data), len(data),
                       len(name), 0) + name + data


def central(name, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, len(name), 0, 0, 0, 0, 0,
                       offset) + name


def with_directory(names):
    body, directory = bytearray(), bytearray()
    for name in names:
        directory += central(name, len(body))
        body += local(name, b"")
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(directory), len(body), 0)
    return bytes(body + directory + end)


def corpora(work):
    n, m = 65534, 100000
    made = {
        "names-colliding": lambda: with_directory([("%016x" % i).encode() * 2 for i in range(n)]),
        "names-plain": lambda: with_directory([("%032x" % (i * 2654435761 % (1 << 128))).encode() for i in range(n)]),
        "recovery-descriptors": lambda: b"".join(local(b"f%d" % i, b"x", flag=8) for i in range(m)),
        "recovery-plain": lambda: b"".join(local(b"f%d" % i, b"x") for i in range(m)),
    }
    paths = {}
    for name, build in made.items():
        paths[name] = os.path.join(work, name + ".zip")
        if not os.path.exists(paths[name]):
            with open(paths[name], "wb") as f:
                f.write(build())
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default="/tmp/za-bench-hostile")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    paths = corpora(args.work)
    samples = {name: [] for name in paths}
    for _ in range(args.runs + 1):  # the first round warms the page cache
        for name, path in paths.items():
            start = time.perf_counter()
            subprocess.run([args.zipread, "list", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            samples[name].append(time.perf_counter() - start)
    median = {name: statistics.median(s[1:]) for name, s in samples.items()}
    for kind in ("names", "recovery"):
        hostile = median["%s-%s" % (kind, "colliding" if kind == "names" else "descriptors")]
        plain = median["%s-plain" % kind]
        print("%-9s hostile %.3f s  ordinary %.3f s  ratio %.2f (goal <= 3)" % (kind, hostile, plain, hostile / plain))


if __name__ == "__main__":
    main()
