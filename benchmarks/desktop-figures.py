#!/usr/bin/python3
"""Whole-program figures of Pelmora beside a bare Qt tray program, started the same way, in
interleaved pairs.

usage: desktop-figures.py PELMORA BARE_TRAY --disc CUE_SHEET [--idle SECONDS] [--pairs N]

Each program runs alone in its own Xvfb with a private session bus and a StatusNotifierItem host
of our own, with a fresh settings folder and, for Pelmora, the disc image in its discs folder and
the sound going to a null output. The idle window (default 60 s) starts when the first tip is up
(for Pelmora the one showing the disc). Every pair starts each program twice, the order turning
from pair to pair:
  a clean start:  exec to the registered tray item (ms); over the idle window the CPU seconds
                  (/proc/PID/stat), the wakeups per second (growth of the voluntary context
                  switches of all threads, /proc/PID/task/*/status), and the resident memory at
                  its end (VmRSS);
  under strace -f -ttt -y (%file and %desc calls): the drive list probes until the first tip
                  (scans of the CD devices, seen as the look at /dev/cdrom, and listings of the
                  discs folder), and in the idle window the file-system calls per minute (calls
                  that name a path, and calls on a descriptor of a file) and the reads of the
                  disc image.
"""
import argparse
import collections
import math
import os
import re
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wholeprocess import (GOALS_HEADER, Failure, TrayRun, cell, cpu_seconds, goal_row,  # noqa: E402
                          machine_line, markdown, median, ratio, ratio_text, status_kib,
                          switches_between, voluntary_switches)

# The calls that ask about a file without opening it: what a designed read may cost when its file
# has not changed.
STAT_CALLS = {"stat", "lstat", "newfstatat", "fstatat64", "statx", "access", "faccessat", "faccessat2"}
READ_CALLS = {"read", "pread64", "readv", "preadv", "preadv2", "mmap"}
# The tip's two designed reads a second: the settings file and cdplayer.ini.
DESIGNED_READS = 2
# The two timers: the 200 ms disc watch and the 1 s tip.
TIMER_WAKEUPS = 5 + 1

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+)\s+([a-z_0-9]+)\((.*)$")
PATH_ARGUMENT = re.compile(r'^(?:AT_FDCWD<[^>]*>, |-?\d+<[^>]*>, )?"(/[^"]*)"')
FD_ARGUMENT = re.compile(r"^(\d+)<([^>]*)>")


def calls(trace):
    """(time, name, the path it concerns or None, whether it named the path) of every call begun
    in the trace."""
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
            yield float(when), name, path, by_name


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
    for when, name, path, by_name in calls(trace):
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
            "other_fs_per_minute": (total - stats) / minutes, "image_reads": image_reads,
            "device_scans": probes["devices"], "folder_listings": probes["folder"],
            "breakdown": {(name, path.replace(home, "$HOME")): v / minutes for (name, path), v in idle.items()}}


def first_tip(program):
    return r"\[1\]" if program == "pelmora" else r"."


def clean_start(program, disc, idle):
    run = TrayRun(program, disc)
    try:
        registered_ms = run.start()
        run.wait_tip(first_tip(os.path.basename(program)))
        began, cpu, switches = time.monotonic(), cpu_seconds(run.pid), voluntary_switches(run.pid)
        time.sleep(idle)
        ended = time.monotonic()
        return {"start_ms": registered_ms, "rss": status_kib(run.pid, "VmRSS") / 1024,
                "hwm": status_kib(run.pid, "VmHWM") / 1024,
                "cpu": cpu_seconds(run.pid) - cpu,
                "wakeups": switches_between(switches, voluntary_switches(run.pid)) / (ended - began)}
    finally:
        run.close()


def traced_start(program, disc, idle, work):
    trace = os.path.join(work, "%s.strace" % os.path.basename(program))
    run = TrayRun(program, disc, trace=trace)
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


def measure(program, disc, idle, work):
    figures = clean_start(program, disc, idle)
    figures.update(traced_start(program, disc, idle, work))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pelmora")
    parser.add_argument("bare")
    parser.add_argument("--disc", required=True)
    parser.add_argument("--idle", type=int, default=60)
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    programs = {"Pelmora": (args.pelmora, args.disc), "bare": (args.bare, None)}
    results = {name: [] for name in programs}
    with tempfile.TemporaryDirectory(prefix="pelmora-desktop-") as work:
        for i in range(args.pairs):
            order = ["Pelmora", "bare"] if i % 2 == 0 else ["bare", "Pelmora"]
            print("pair %d of %d" % (i + 1, args.pairs), flush=True)
            for name in order:
                try:
                    figures = measure(*programs[name], args.idle, work)
                except Failure as e:
                    print("  %-8s failed: %s" % (name, e), flush=True)
                    figures = None
                results[name].append(figures)
                if figures:
                    print("  %-8s %s" % (name, " ".join("%s %.3g" % (k, v) for k, v in figures.items()
                                                         if k != "breakdown")), flush=True)
    report(results, args)
    return 0


def report(results, args):
    def values(name, key):
        return [r[key] if r else None for r in results[name]]

    rows = []

    def row(label, key, digits):
        ours, bare = values("Pelmora", key), values("bare", key)
        rows.append([label, cell(ours, digits), cell(bare, digits), ratio_text(ratio(median(ours), median(bare)))])
        return median(ours), median(bare)

    start = row("exec to registered tray item, ms", "start_ms", 0)
    rss = row("resident memory after the idle window, MiB", "rss", 1)
    row("peak memory (VmHWM) by then, MiB", "hwm", 1)
    row("CPU s in the idle window", "cpu", 3)
    wakeups = row("wakeups per second, idle", "wakeups", 1)
    row("file-system calls per minute, idle", "fs_per_minute", 0)
    stats = row("  of which stat calls, per second", "stat_per_second", 1)
    other = row("  other file-system calls, per minute", "other_fs_per_minute", 0)
    reads = row("image reads while idle", "image_reads", 0)
    scans = row("drive list at start: scans of the CD devices", "device_scans", 0)
    listings = row("drive list at start: listings of the discs folder", "folder_listings", 0)

    print()
    print(machine_line("Idle with a disc, release build", "%d interleaved pairs, %d s idle window after the first tip"
                       % (args.pairs, args.idle)))
    print()
    print(markdown(["figure", "Pelmora", "bare Qt tray", "Pelmora / bare"], rows))

    def text(v, digits, unit=""):
        return "-" if v is None else "%.*f%s" % (digits, v, unit)

    probes = None if scans[0] is None else max(scans[0], listings[0])
    goals = [
        goal_row("idle: no file-system calls but a stat for each designed read (per minute, others)",
                 text(other[0], 0), text(other[1], 0) + " (bare)", other[0], 0),
        goal_row("idle: stat calls per second, one per designed read (settings file, cdplayer.ini)",
                 text(stats[0], 1), "%d designed" % DESIGNED_READS, stats[0], DESIGNED_READS),
        goal_row("idle: wakeups per second, what the 200 ms watch and the 1 s tip need",
                 text(wakeups[0], 1), "%d (timers)" % TIMER_WAKEUPS, wakeups[0], TIMER_WAKEUPS),
        goal_row("idle: resident memory against the bare Qt tray program", text(rss[0], 1, " MiB"),
                 text(rss[1], 1, " MiB"), ratio(rss[0], rss[1]), 1.2, unit="x"),
        goal_row("start to registered tray item against the bare Qt tray program", text(start[0], 0, " ms"),
                 text(start[1], 0, " ms"), ratio(start[0], start[1]), 1.3, unit="x"),
        goal_row("drive list probed once at start (most of device scans, folder listings)",
                 text(probes, 0), "1", probes, 1),
        goal_row("image reads while idle", text(reads[0], 0), "0", reads[0], 0),
    ]
    print()
    print(markdown(GOALS_HEADER, goals))

    # Where the idle calls go, from the first traced Pelmora start.
    first = next((r for r in results["Pelmora"] if r), None)
    if first:
        print()
        print("Pelmora's idle file-system calls per minute, by call and path (first pair):")
        for (name, path), n in sorted(first["breakdown"].items(), key=lambda kv: -kv[1])[:15]:
            print("  %7.1f  %s %s" % (n, name, path))


if __name__ == "__main__":
    sys.exit(main())
