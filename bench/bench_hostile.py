#!/usr/bin/env python3
"""Opening archives built to make a reader's work grow faster than the file:
each hostile archive is listed beside an ordinary one of the same shape, in
alternating rounds, and the ratio hostile / ordinary is printed (the goal is
at most 3).

  names:    65,534 entries whose names all hash alike under a rotate-xor
            hash (a 16-character string doubled) against as many plain names
  recovery: no end record and 100,000 local headers that announce a data
            descriptor without one, against 100,000 plain headers

With --memory it measures peak memory instead (GNU time's %M, package
`time`): listing and extracting directories whose bytes are mostly names
(1,000 names of 65,535 bytes) or extra fields (1,000 fields of 16,383 empty
blocks), as a factor of the central directory's size once the peak of an
archive of one entry is taken off (goal: at most 2), and listing and
extracting (or with --test-only testing) an archive of 1,000,000 tiny
entries, in bytes an entry (goals: 128 MiB and 160 MiB peak).

usage: bench_hostile.py ZIPREAD [--runs N] [--work DIR] [--memory [--test-only]]
"""
import argparse
import os
import shutil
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


def directory(entries):
    """A stored archive of (name, central extra) entries with empty data,
    and the size of its central directory."""
    body, central_dir = bytearray(), bytearray()
    for name, extra in entries:
        central_dir += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0, 0, 0, 0, len(name),
                                   len(extra), 0, 0, 0, 0, len(body)) + name + extra
        body += local(name, b"")
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries) & 0xFFFF, len(entries) & 0xFFFF, len(central_dir),
                      len(body), 0)
    if len(entries) > 0xFFFF:
        zip64_end = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, len(entries), len(entries),
                                len(central_dir), len(body))
        locator = struct.pack("<IIQI", 0x07064B50, 0, len(body) + len(central_dir), 1)
        end = zip64_end + locator + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                                                0xFFFFFFFF, 0)
    return bytes(body + central_dir + end), len(central_dir)


def memory_corpora(work):
    made = {
        "one-entry": lambda: directory([(b"a.txt", b"")]),
        "long-names": lambda: directory([(b"%05d" % i + b"n" * 65530, b"") for i in range(1000)]),
        "empty-extra-blocks": lambda: directory([(b"e%04d.txt" % i, b"\xfe\xca\x00\x00" * 16383)
                                                 for i in range(1000)]),
        "million-entries": lambda: directory([(b"d%03d/f%07d" % (i // 1000, i), b"") for i in range(1000000)]),
    }
    out = {}
    for name, build in made.items():
        path = os.path.join(work, name + ".zip")
        zip_bytes, dir_size = build()
        if not os.path.exists(path) or os.path.getsize(path) != len(zip_bytes):
            with open(path, "wb") as f:
                f.write(zip_bytes)
        out[name] = (path, dir_size)
    return out


def peak_kib(command, cwd=None):
    """GNU time's maximum resident set size of command, in KiB."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, cwd=cwd, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def measure_memory(args):
    corpora_ = memory_corpora(args.work)
    out = os.path.join(args.work, "out")
    second = ["test"] if args.test_only else ["extract", "-o", "always", "-d", out]

    def run(path, how):
        shutil.rmtree(out, ignore_errors=True)
        return peak_kib([args.zipread] + how + [path])

    base = {how[0]: run(corpora_["one-entry"][0], how) for how in (["list"], second)}
    for name in ("long-names", "empty-extra-blocks"):
        path, dir_size = corpora_[name]
        for how in (["list"], second):
            peak = run(path, how)
            factor = (peak - base[how[0]]) * 1024 / dir_size
            print("%-19s %-7s peak %7.1f MiB  directory %6.1f MiB  factor %.2f (goal <= 2 beyond %.1f MiB)" %
                  (name, how[0], peak / 1024, dir_size / 1048576, factor, base[how[0]] / 1024))
    path, dir_size = corpora_["million-entries"]
    hows = [(["list"], 128), (second, 160)]
    if not args.test_only:  # "never" tells a second entry to one file apart
        hows.append((["extract", "-o", "never", "-d", out], 160))
    for how, goal in hows:
        peak = run(path, how)
        label = how[0] + (" -o " + how[2] if how[0] == "extract" else "")
        print("1,000,000 entries   %-17s peak %7.1f MiB  %5.1f bytes an entry (goal <= %d MiB)" %
              (label, peak / 1024, peak * 1024 / 1e6, goal))
    shutil.rmtree(out, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("zipread")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--work", default="/tmp/za-bench-hostile")
    ap.add_argument("--memory", action="store_true", help="peak memory instead of time")
    ap.add_argument("--test-only", action="store_true", help="with --memory: test instead of extracting")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.memory:
        measure_memory(args)
        return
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
