"""Shared timing for the bench_*.py scripts: every command of a corpus runs
in turn, round after round (so a slow phase of the shared machine hits all of
them alike), into a fresh output folder; the first round only warms the page
cache. The median wall time counts; peak memory is the largest resident set
that /usr/bin/time reports. zipread runs three times: with its default
inflater (ISA-L where it is built in), with ZA_INFLATER=zlib, and with its
helper threads turned off (ZA_OVERLAP_FROM=-1).
"""
import os
import shutil
import statistics
import subprocess
import time

MIB = 1 << 20


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def zipread_commands(zipread, extra=()):
    """The zipread runs: default inflater; zlib forced; and without the helper
    threads of large entries (everything on one thread)."""
    cmd = [zipread, "extract", "-q", "-o", "always", *extra, "-d", "{OUT}", "{ARCHIVE}"]
    return [("zipread", cmd, None), ("zipread (zlib)", cmd, {"ZA_INFLATER": "zlib"}),
            ("zipread (1 thread)", cmd, {"ZA_OVERLAP_FROM": "-1"})]


def _remove(path):
    # Entries may carry a read-only attribute: make each writable first.
    def retry(func, p, _):
        os.chmod(p, 0o700)
        func(p)
    if os.path.exists(path):
        shutil.rmtree(path, onerror=retry)


def _once(cmd, env, out_dir):
    _remove(out_dir)
    os.makedirs(out_dir)
    argv = [a.replace("{OUT}", out_dir) for a in cmd]
    full_env = dict(os.environ, **env) if env else None
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, cwd=out_dir, env=full_env)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return elapsed, int(r.stderr.decode().strip().splitlines()[-1])


def measure_alternating(commands, archive, out_dir, runs):
    """commands: (name, argv, env or None); argv may hold {ARCHIVE} and {OUT}.
    Returns [(name, median seconds, peak KiB)] in the order given. The output
    folder gets this process's number, so that runs side by side on a shared
    machine do not meet."""
    out_dir = "%s-%d" % (out_dir, os.getpid())
    commands = [(n, [a.replace("{ARCHIVE}", archive) for a in c], e) for n, c, e in commands if shutil.which(c[0])]
    samples = {n: [] for n, _, _ in commands}
    peaks = {n: 0 for n, _, _ in commands}
    for round_no in range(runs + 1):
        for name, cmd, env in commands:
            elapsed, peak = _once(cmd, env, out_dir)
            if round_no > 0:
                samples[name].append(elapsed)
                peaks[name] = max(peaks[name], peak)
    _remove(out_dir)
    return [(n, statistics.median(samples[n]), peaks[n]) for n, _, _ in commands]


def report(title, archive, runs, results, goal=None):
    """Prints each reader's time, peak memory and ratio to zipread's (peer
    time / zipread time: above 1.0 zipread is faster), then the best peer's
    ratio against the goal."""
    base = results[0][1]
    print("%s (%s, %d bytes), median of %d alternating runs" % (title, os.path.basename(archive),
                                                                os.path.getsize(archive), runs))
    print("  %-18s %10s %10s  %s" % ("reader", "time", "peak", "peer time / zipread time"))
    for name, t, peak in results:
        print("  %-18s %8.0f ms %6.1f MiB  %.2f" % (name, t * 1000, peak / 1024.0, t / base))
    peers = [(n, t) for n, t, _ in results if not n.startswith("zipread")]
    if peers:
        best_name, best = min(peers, key=lambda p: p[1])
        line = "  best peer: %s, ratio %.2f" % (best_name, best / base)
        if goal:
            line += " (goal >= %.1f: %s)" % (goal, "met" if best / base >= goal else "NOT met")
        print(line)
    peak = max(p for n, _, p in results if n.startswith("zipread")) / 1024.0
    print("  zipread peak memory %.1f MiB (goal <= 16: %s)" % (peak, "met" if peak <= 16 else "NOT met"))
    print(flush=True)


def mixed_file(path, size, rng):
    """size bytes of mixed data: text that compresses well and random runs
    that do not."""
    text = b"".join(b"line %d of the form filler's data, %s\n" % (i, b"x" * (i % 40)) for i in range(20000))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = text if rng.random() < 0.6 else rng.randbytes(MIB)
            f.write(chunk[:left])
            left -= min(left, len(chunk))


def small_tree(src, count, rng):
    """count small text files in folders of 20, 200 to a top folder."""
    words = [b"alpha", b"beta", b"gamma", b"delta", b"form", b"field", b"value", b"\xc3\xa1rv\xc3\xadz"]
    for i in range(count):
        folder = os.path.join(src, "d%03d" % (i // 200), "s%02d" % (i // 20 % 10))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%05d.txt" % i), "wb") as f:
            f.write(b" ".join(rng.choice(words) for _ in range(rng.randint(5, 400))))
