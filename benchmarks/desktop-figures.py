#!/usr/bin/python3
"""Whole-program figures of Pelmora beside a bare Qt tray program, started the same way.

usage: desktop-figures.py PELMORA BARE_TRAY [--idle SECONDS] [--disc CUE_SHEET]

Each program runs alone in its own Xvfb with a private session bus and a StatusNotifierItem host
of our own, with a fresh settings folder and, for Pelmora, the disc image in its discs folder and
the sound going to a null output. Measured: the time from the start to the registered tray item,
the resident memory after SECONDS idle (default 60) with the disc in, and the CPU seconds spent
in those SECONDS. Printed as a table with Pelmora's figure over the bare program's.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from xharness import (Failure, Processes, StatusNotifierHost, clean_environment,  # noqa: E402
                      start_bus, start_xvfb)

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime, stime


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def measure(program, idle, disc):
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="pelmora-figures-") as home:
        env = clean_environment(home)
        env["PELMORA_AUDIO"] = "null"
        if disc:
            discs = os.path.join(env["XDG_DATA_HOME"], "pelmora", "discs")
            os.makedirs(discs)
            base = os.path.splitext(disc)[0]
            for ext in (".cue", ".bin"):
                shutil.copy(base + ext, discs)
        try:
            env["DISPLAY"] = start_xvfb(procs, env)
            env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(procs, env)
            host = StatusNotifierHost(env["DBUS_SESSION_BUS_ADDRESS"])
            host.claim()
            started = time.monotonic()
            proc = procs.start([program], env=env)
            registered = host.registration("by " + os.path.basename(program))[2]
            cpu_before = cpu_seconds(proc.pid)
            time.sleep(idle)
            figures = {
                "start to tray item (ms)": (registered - started) * 1000,
                "resident memory after idle (MiB)": resident_kib(proc.pid) / 1024,
                "CPU seconds in %d s idle" % idle: cpu_seconds(proc.pid) - cpu_before,
            }
            host.stop()
            return figures
        finally:
            procs.stop_all()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("pelmora")
    parser.add_argument("bare")
    parser.add_argument("--idle", type=int, default=60)
    parser.add_argument("--disc")
    args = parser.parse_args()
    try:
        ours = measure(args.pelmora, args.idle, args.disc)
        bare = measure(args.bare, args.idle, None)
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1
    print("%-34s %12s %12s %8s" % ("", "Pelmora", "bare Qt tray", "ratio"))
    for key in ours:
        if bare[key]:
            ratio = "%8.2f" % (ours[key] / bare[key])
        else:
            ratio = "%8s" % ("1.00" if not ours[key] else "n/a")
        print("%-34s %12.3f %12.3f %s" % (key, ours[key], bare[key], ratio))
    return 0


if __name__ == "__main__":
    sys.exit(main())
