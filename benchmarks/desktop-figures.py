#!/usr/bin/python3
"""Whole-program figures of Pelmora beside a bare Qt tray program, started the same way, in
interleaved pairs.

usage: desktop-figures.py PELMORA BARE_TRAY --disc CUE_SHEET [--idle SECONDS] [--pairs N]
                          [--title-file-mb N]

Each program runs alone in its own Xvfb with a private session bus and a StatusNotifierItem host
of our own that reads the item on every signal as a panel does, with a fresh settings folder and,
for Pelmora, the disc image in its discs folder and the sound going to a null output. "Pelmora,
big cdplayer.ini" is the same with a title file of 60 MB (--title-file-mb) in its settings
folder: the sections of 200,000 discs as Windows' CD player writes them, the demo disc's among
them. The idle window (default 60 s) starts when the first tip is up (for Pelmora the one showing
the disc). Every round starts each program twice, the order turning from round to round:
  a clean start:  exec to the registered tray item (ms); over the idle window the CPU seconds
                  per minute (/proc/PID/task/*/schedstat), the wakeups per second (growth of the voluntary context
                  switches of all threads, /proc/PID/task/*/status), and the resident memory at
                  its end (VmRSS), and whether QtSvg is mapped then;
  under strace -f -ttt -y (%file and %desc calls): the drive list probes until the first tip
                  (scans of the CD devices, seen as the look at /dev/cdrom, and listings of the
                  discs folder), and in the idle window the file-system calls per minute (calls
                  that name a path, and calls on a descriptor of a file) and the reads of the
                  disc image, and the reads that found nothing to read (EAGAIN) on any
                  descriptor.
"""
import argparse
import collections
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wholeprocess import (GOALS_HEADER, Failure, TrayRun, cell, cpu_between, goal_row,  # noqa: E402
                          machine_line, markdown, median, ratio, ratio_text, status_kib,
                          switches_between, thread_counts)

# The calls that ask about a file without opening it: what the tip's read of a file may cost when
# the file has not changed.
STAT_CALLS = {"stat", "lstat", "newfstatat", "fstatat64", "statx", "access", "faccessat", "faccessat2"}
READ_CALLS = {"read", "pread64", "readv", "preadv", "preadv2", "mmap"}
# The tip reads two files a second, each looked at again in case it changed: the settings file and
# cdplayer.ini.
TIP_FILE_READS_PER_SECOND = 2
# The two timers: the 200 ms disc watch and the 1 s tip (which mostly shares the watch's turn).
TIMER_WAKEUPS = 5 + 1
# What the idle program cost when the figures were first taken: no more.
IDLE_CPU_PER_MINUTE = 0.03

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+([a-z_0-9]+)\((.*)$")
NOTHING_TO_READ = re.compile(r"= -1 EAGAIN")
FD_KIND = re.compile(r"^\d+<(anon_inode:\[?[a-z_]+|[a-zA-Z_]+)")
PATH_ARGUMENT = re.compile(r'^(?:AT_FDCWD<[^>]*>, |-?\d+<[^>]*>, )?"(/[^"]*)"')
FD_ARGUMENT = re.compile(r"^(\d+)<([^>]*)>")


def calls(trace):
    """(time, name, the path it concerns or None, whether it named the path, the rest of the line)
    of every call begun in the trace."""
    with open(trace, errors="replace") as f:
        for line in f:
            match = LINE.match(line)
            if not match:
                continue
            _, when, name, args = match.groups()
            path, by_name = None, False
            named = PATH_ARGUMENT.match(args)
            if named:
                path, by_name = named.group(1), True
            else:
                fd = FD_ARGUMENT.match(args)
                if fd and fd.group(2).startswith("/"):
                    path = fd.group(2)
            yield float(when), name, path, by_name, args


def trace_figures(trace, tip_at, idle_end, discs, home):
    # The tip's reads come once a second, shortly before a tip shows: a window of whole seconds
    # that begins half a second after one holds exactly one round of them per second, where one
    # taken from the tip itself holds one round more or less by chance.
    window_start = tip_at + 0.5
    idle_end = window_start + math.floor(idle_end - window_start)
    probes = {"devices": 0, "folder": 0}
    idle = collections.Counter()
    image_reads = 0
    stats = 0
    empty_reads = collections.Counter()
    for when, name, path, by_name, args in calls(trace):
        if window_start <= when <= idle_end and name in READ_CALLS and NOTHING_TO_READ.search(args):
            kind = FD_KIND.match(args)
            empty_reads[kind.group(1) if kind else "?"] += 1
        if path is None:
            continue
        if when < window_start:
            if when >= tip_at:
                continue
            if path == "/dev/cdrom":
                probes["devices"] += 1
            elif path == discs and name.startswith("open"):
                probes["folder"] += 1
        elif when <= idle_end:
            idle[(name, path)] += 1
            # A stat of an open descriptor comes with the open: only a stat by name can stand alone.
            stats += name in STAT_CALLS and by_name
            if name in READ_CALLS and path.startswith(discs + "/"):
                image_reads += 1
    minutes = (idle_end - window_start) / 60
    total = sum(idle.values())
    return {"fs_per_minute": total / minutes, "stat_per_second": stats / minutes / 60,
            "empty_reads_per_minute": sum(empty_reads.values()) / minutes,
            "empty_reads": {kind: n / minutes for kind, n in empty_reads.items()},
            "other_fs_per_minute": (total - stats) / minutes, "image_reads": image_reads,
            "device_scans": probes["devices"], "folder_listings": probes["folder"],
            "breakdown": {(name, path.replace(home, "$HOME")): v / minutes for (name, path), v in idle.items()}}


def first_tip(program):
    return r"\[1\]" if program == "pelmora" else r"."


def write_title_file(path, megabytes, section):
    """A title file as Windows' CD player keeps one, of about that size: a section for each disc
    (its identity in hexadecimal, its artist, title and track names), the named section half way."""
    rng = random.Random(29)
    size, half = 0, megabytes * 1024 * 1024 // 2
    with open(path, "w", newline="\r\n") as f:
        n = 0
        while size < megabytes * 1024 * 1024:
            n += 1
            if section and size >= half:
                entry = "[%s]\nEntryType=1\nartist=Pelmora\ntitle=Pelmora Bench\nnumtracks=3\n" % section
                section = None
            else:
                tracks = rng.randint(8, 14)
                entry = "[%X]\nEntryType=1\nartist=Artist %d\ntitle=Album %d\nnumtracks=%d\n" % (
                    rng.getrandbits(32), n, n, tracks)
                entry += "".join("%d=Track %d\n" % (t, t + 1) for t in range(tracks))
            f.write(entry)
            size += len(entry) + entry.count("\n")


def disc_section(program, disc, work):
    """The title-file section of the disc, as the program names it (--disc-id)."""
    home = os.path.join(work, "disc-id")
    discs = os.path.join(home, "data", "pelmora", "discs")
    os.makedirs(discs, exist_ok=True)
    base = os.path.splitext(disc)[0]
    for ext in (".cue", ".bin"):
        target = os.path.join(discs, os.path.basename(base) + ext)
        if not os.path.exists(target):
            os.symlink(os.path.abspath(base + ext), target)
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               QT_QPA_PLATFORM="offscreen")
    out = subprocess.run([program, "--disc-id", os.path.basename(disc)], env=env, capture_output=True, text=True,
                         timeout=60).stdout
    match = re.search(r"cdplayer.ini section: \[([0-9A-F]+)\]", out)
    if not match:
        raise Failure("the program named no title-file section for %s" % disc)
    return match.group(1)


def clean_start(program, disc, idle, title_file=None):
    run = TrayRun(program, disc, title_file=title_file)
    try:
        registered_ms = run.start()
        run.wait_tip(first_tip(os.path.basename(program)))
        began, counts = time.monotonic(), thread_counts(run.pid)
        time.sleep(idle)
        ended, later = time.monotonic(), thread_counts(run.pid)
        switches = switches_between({t: n for t, (n, _) in counts.items()}, {t: n for t, (n, _) in later.items()})
        with open("/proc/%d/maps" % run.pid) as f:
            svg = any("libQt6Svg" in line for line in f)
        return {"start_ms": registered_ms, "rss": status_kib(run.pid, "VmRSS") / 1024, "svg_mapped": int(svg),
                "hwm": status_kib(run.pid, "VmHWM") / 1024,
                "cpu_per_minute": cpu_between(counts, later) / (ended - began) * 60,
                "wakeups": switches / (ended - began)}
    finally:
        run.close()


def traced_start(program, disc, idle, work, title_file=None):
    trace = os.path.join(work, "%s.strace" % os.path.basename(program))
    run = TrayRun(program, disc, trace=trace, title_file=title_file)
    try:
        run.start()
        run.wait_tip(first_tip(os.path.basename(program)))
        tip_at = time.time()
        time.sleep(idle)
        idle_end = time.time()
        run.stop_program()
        return trace_figures(trace, tip_at, idle_end, run.discs, run.home)
    finally:
        run.close()
        if os.path.exists(trace):
            os.remove(trace)


def measure(program, disc, idle, work, title_file=None):
    figures = clean_start(program, disc, idle, title_file)
    figures.update(traced_start(program, disc, idle, work, title_file))
    return figures


PELMORA, BIG, BARE = "Pelmora", "Pelmora, big cdplayer.ini", "bare"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pelmora")
    parser.add_argument("bare")
    parser.add_argument("--disc", required=True)
    parser.add_argument("--idle", type=int, default=60)
    parser.add_argument("--pairs", type=int, default=5, help="rounds, each starting every program twice")
    parser.add_argument("--title-file-mb", type=int, default=60)
    args = parser.parse_args()
    results = {name: [] for name in (PELMORA, BIG, BARE)}
    with tempfile.TemporaryDirectory(prefix="pelmora-desktop-") as work:
        title_file = os.path.join(work, "cdplayer.ini")
        write_title_file(title_file, args.title_file_mb, disc_section(args.pelmora, args.disc, work))
        programs = {PELMORA: (args.pelmora, args.disc, None), BIG: (args.pelmora, args.disc, title_file),
                    BARE: (args.bare, None, None)}
        names = list(programs)
        for i in range(args.pairs):
            order = names[i % len(names):] + names[:i % len(names)]
            print("round %d of %d" % (i + 1, args.pairs), flush=True)
            for name in order:
                program, disc, titles = programs[name]
                try:
                    figures = measure(program, disc, args.idle, work, titles)
                except Failure as e:
                    print("  %-26s failed: %s" % (name, e), flush=True)
                    figures = None
                results[name].append(figures)
                if figures:
                    print("  %-26s %s" % (name, " ".join("%s %.3g" % (k, v) for k, v in figures.items()
                                                           if not isinstance(v, dict))), flush=True)
    report(results, args)
    return 0


def report(results, args):
    def values(name, key):
        return [r[key] if r else None for r in results[name]]

    rows = []

    def row(label, key, digits):
        ours, big, bare = values(PELMORA, key), values(BIG, key), values(BARE, key)
        rows.append([label, cell(ours, digits), cell(big, digits), cell(bare, digits),
                     ratio_text(ratio(median(ours), median(bare))), ratio_text(ratio(median(big), median(bare)))])
        return median(ours), median(bare), median(big)

    start = row("exec to registered tray item, ms", "start_ms", 0)
    rss = row("resident memory after the idle window, MiB", "rss", 1)
    row("peak memory (VmHWM) by then, MiB", "hwm", 1)
    cpu = row("CPU s per minute, idle", "cpu_per_minute", 3)
    wakeups = row("wakeups per second, idle", "wakeups", 1)
    row("file-system calls per minute, idle", "fs_per_minute", 0)
    stats = row("  of which stat calls, per second", "stat_per_second", 1)
    other = row("  other file-system calls, per minute", "other_fs_per_minute", 0)
    empty = row("reads that found nothing (EAGAIN) per minute, idle", "empty_reads_per_minute", 0)
    svg = row("QtSvg mapped after the idle window (1 yes, 0 no)", "svg_mapped", 0)
    reads = row("image reads while idle", "image_reads", 0)
    scans = row("drive list at start: scans of the CD devices", "device_scans", 0)
    listings = row("drive list at start: listings of the discs folder", "folder_listings", 0)

    print()
    print(machine_line("Idle with a disc, release build", "%d interleaved rounds, %d s idle window after the first tip"
                       % (args.pairs, args.idle)))
    print()
    print(markdown(["figure", PELMORA, "Pelmora, %d MB cdplayer.ini" % args.title_file_mb, "bare Qt tray",
                    "Pelmora / bare", "big cdplayer.ini / bare"], rows))

    def text(v, digits, unit=""):
        return "-" if v is None else "%.*f%s" % (digits, v, unit)

    probes = None if scans[0] is None else max(scans[0], listings[0])
    small_ratio, big_ratio = ratio(rss[0], rss[1]), ratio(rss[2], rss[1])
    goals = [
        goal_row("idle: no file-system calls but a stat for each file the tip reads (per minute, others)",
                 text(other[0], 0), text(other[1], 0) + " (bare)", other[0], 0),
        goal_row("idle: stat calls per second, one per file the tip reads (settings file, cdplayer.ini)",
                 text(stats[0], 1), "%d (tip's files)" % TIP_FILE_READS_PER_SECOND, stats[0],
                 TIP_FILE_READS_PER_SECOND),
        goal_row("idle: no read of a descriptor that has nothing to read (per minute)",
                 text(empty[0], 0), text(empty[1], 0) + " (bare)", empty[0], 0),
        goal_row("idle: wakeups per second, what the 200 ms watch and the 1 s tip need",
                 text(wakeups[0], 1), "%d (timers)" % TIMER_WAKEUPS, wakeups[0], TIMER_WAKEUPS),
        goal_row("idle: CPU seconds per minute", text(cpu[0], 3), text(cpu[1], 3) + " (bare)", cpu[0],
                 IDLE_CPU_PER_MINUTE),
        goal_row("idle: resident memory against the bare Qt tray program", text(rss[0], 1, " MiB"),
                 text(rss[1], 1, " MiB"), small_ratio, 1.2, unit="x"),
        goal_row("idle with a %d MB cdplayer.ini: resident memory against the bare Qt tray program (aim: as with"
                 " a small one, within 1 %%)" % args.title_file_mb, text(rss[2], 1, " MiB"), text(rss[1], 1, " MiB"),
                 big_ratio, 1.25, None if small_ratio is None else round(small_ratio * 1.01, 3), unit="x"),
        goal_row("start to registered tray item against the bare Qt tray program", text(start[0], 0, " ms"),
                 text(start[1], 0, " ms"), ratio(start[0], start[1]), 1.3, unit="x"),
        goal_row("drive list probed once at start (most of device scans, folder listings)",
                 text(probes, 0), "1", probes, 1),
        goal_row("image reads while idle", text(reads[0], 0), "0", reads[0], 0),
        goal_row("QtSvg not mapped: every picture the tray asked for was drawn ahead", text(svg[0], 0), "0",
                 svg[0], 0),
    ]
    print()
    print(markdown(GOALS_HEADER, goals))

    # Where the idle calls go, from the first traced start of each.
    for name in (PELMORA, BIG):
        first = next((r for r in results[name] if r), None)
        if not first:
            continue
        print()
        print("%s: idle file-system calls per minute, by call and path (first round):" % name)
        for (call, path), n in sorted(first["breakdown"].items(), key=lambda kv: -kv[1])[:15]:
            print("  %7.1f  %s %s" % (n, call, path))
        for kind, n in sorted(first["empty_reads"].items(), key=lambda kv: -kv[1]):
            print("  %7.1f  read that found nothing, %s" % (n, kind))


if __name__ == "__main__":
    sys.exit(main())
