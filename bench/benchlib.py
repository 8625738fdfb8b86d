"""Shared timing for the bench_*.py scripts: every command of a corpus runs
in turn, round after round (so a slow phase of the shared machine hits all of
them alike), into a fresh output folder; the first round only warms the page
cache. The median wall time counts; peak memory is the largest resident set
that /usr/bin/time reports.

Each corpus is measured twice (compare()): on one core, every command pinned
with taskset to the same core and zipread on one thread; and with threads,
nothing pinned and zipread with the threads it uses by default. zipread runs
with its default inflater (ISA-L where it is built in) and with
ZA_INFLATER=zlib. Peers are unzip, 7z, 7zz and bsdtar where installed;
libzip has no command-line reader in Debian 12 (libzip-dev ships none), so it
is not compared.
"""
import os
import resource
import shutil
import statistics
import subprocess
import time

MIB = 1 << 20

NO_LIBZIP = "libzip: not compared (Debian 12 ships no libzip command-line reader)"


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def _has_threads_option(zipread):
    r = subprocess.run([zipread, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return b"--threads" in r.stdout


def zipread_commands(zipread, extra=(), one_thread=False):
    """The zipread runs: default inflater, and zlib forced. one_thread: on
    one thread (--threads 1 where zipread has the option, else its helper
    threads turned off through ZA_OVERLAP_FROM=-1)."""
    cmd = [zipread, "extract", "-q", "-o", "always", *extra, "-d", "{OUT}", "{ARCHIVE}"]
    env = {}
    if one_thread:
        if _has_threads_option(zipread):
            cmd = [zipread, "extract", "--threads", "1"] + cmd[2:]
        else:
            env = {"ZA_OVERLAP_FROM": "-1"}
    return [("zipread", cmd, env or None), ("zipread (zlib)", cmd, dict(env, ZA_INFLATER="zlib"))]


def peers(*commands):
    """The peer commands whose program is installed."""
    return [c for c in commands if shutil.which(c[1][0])]


def one_core():
    """The core every command is pinned to on one core: the last one this
    process may use."""
    return max(os.sched_getaffinity(0))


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
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, cwd=out_dir, env=full_env)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    used = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if r.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(argv), r.stderr.decode(errors="replace")))
    return elapsed, int(r.stderr.decode().strip().splitlines()[-1]), used


def measure_alternating(commands, archive, out_dir, runs, core=None):
    """commands: (name, argv, env or None); argv may hold {ARCHIVE} and {OUT}.
    Returns [(name, median seconds, peak KiB, median processor seconds)] in
    the order given. With core,
    every command runs pinned to that core (taskset). The output folder gets
    this process's number, so that runs side by side on a shared machine do
    not meet."""
    out_dir = "%s-%d" % (out_dir, os.getpid())
    pin = ["taskset", "-c", str(core)] if core is not None else []
    commands = [(n, pin + [a.replace("{ARCHIVE}", archive) for a in c], e) for n, c, e in commands
                if shutil.which(c[0])]
    samples = {n: [] for n, _, _ in commands}
    cpu = {n: [] for n, _, _ in commands}
    peaks = {n: 0 for n, _, _ in commands}
    for round_no in range(runs + 1):
        for name, cmd, env in commands:
            elapsed, peak, used = _once(cmd, env, out_dir)
            if round_no > 0:
                samples[name].append(elapsed)
                cpu[name].append(used)
                peaks[name] = max(peaks[name], peak)
    _remove(out_dir)
    return [(n, statistics.median(samples[n]), peaks[n], statistics.median(cpu[n])) for n, _, _ in commands]


def report(title, archive, runs, results, goal=None, memory_goal=16):
    """Prints each reader's time, peak memory and ratio to zipread's (peer
    time / zipread time: above 1.0 zipread is faster), then the best peer's
    ratio against the goal. The processor time (user + system) and its ratio
    are printed too: on a machine shared with other work they are steadier
    than the wall time."""
    base = results[0][1]
    base_cpu = results[0][3] or 1e-3
    print("%s (%s, %d bytes), median of %d alternating runs" % (title, os.path.basename(archive),
                                                                os.path.getsize(archive), runs))
    print("  %-24s %10s %10s  %-6s %10s  %s" % ("reader", "time", "peak", "ratio", "cpu time", "cpu ratio"))
    for name, t, peak, used in results:
        print("  %-24s %8.0f ms %6.1f MiB  %-6.2f %7.0f ms  %.2f" % (name, t * 1000, peak / 1024.0, t / base,
                                                                     used * 1000, used / base_cpu))
    peers = [(n, t, used) for n, t, _, used in results if not n.startswith(("zipread", "floor", "reference"))]
    if peers:
        best_name, best, _ = min(peers, key=lambda p: p[1])
        line = "  best peer: %s, ratio %.2f" % (best_name, best / base)
        if goal:
            line += " (goal >= %.1f: %s)" % (goal, "met" if best / base >= goal else "NOT met")
        cpu_name, _, best_cpu = min(peers, key=lambda p: p[2])
        line += "; by processor time: %s, ratio %.2f" % (cpu_name, best_cpu / base_cpu)
        print(line)
        for n, t, _, _ in results:
            if n.startswith("floor"):
                print("  %s: best peer / floor %.2f, the most a reader could reach here" % (n, best / t))
    peak = max(p for n, _, p, _ in results if n.startswith("zipread") and not n.endswith("before")) / 1024.0
    line = "  zipread peak memory %.1f MiB" % peak
    if memory_goal:
        line += " (goal <= %d: %s)" % (memory_goal, "met" if peak <= memory_goal else "NOT met")
    print(line)
    print(flush=True)


def test_reference(zipread, extra):
    """A row that times zipread's test of the corpus on one core: reading,
    decrypting, decoding and checking every entry, writing nothing; the
    difference to its extraction is the writing."""
    return [("reference: zipread test", [zipread, "test", "--threads", "1", "-q", *extra, "{ARCHIVE}"], None)]


def copy_floor():
    """A row that times dd copying the archive's bytes into the output
    folder, in 256 KiB pieces, checking nothing: what reading and writing
    that many bytes costs at least here. For stored entries no reader can
    do less than this copy."""
    return [("floor: dd copy", ["dd", "if={ARCHIVE}", "of=copy", "bs=256K", "status=none"], None)]


def compare(title, archive, zipread, extra, peer_commands, runs, out_dir, goal=None, before=None, references=()):
    """One corpus on one core (every command pinned to the same core, zipread
    on one thread; the goal applies here) and then with threads (nothing
    pinned, zipread as it runs by default). before: another zipread (an
    earlier build) timed in the same rounds, as "zipread before".
    references: rows timed on one core beside the readers (test_reference,
    copy_floor), never taken for a peer."""
    core = one_core()
    for label, one_thread, pinned, g in (("one core (core %d)" % core, True, core, goal),
                                         ("with threads", False, None, None)):
        commands = zipread_commands(zipread, extra, one_thread)
        if before:
            name, cmd, env = zipread_commands(before, extra, one_thread)[0]
            commands.append((name + " before", cmd, env))
        if pinned is not None:
            commands += list(references)
        commands += peer_commands
        results = measure_alternating(commands, archive, out_dir, runs, pinned)
        report("%s, %s" % (title, label), archive, runs, results, g)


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
