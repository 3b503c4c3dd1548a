#!/usr/bin/python3
"""Playback figures of the whole program beside Audacious and mpv, each playing the same disc
image to a null output, in interleaved rounds.

usage: playback-figures.py --pelmora P --bare B --component PLAYBACKBENCH --short CUE --long CUE
                           [--runs N] [--long-alone] [--idle-seconds N]

Pelmora (a release build, as users run it) starts alone on a desktop of its own (Xvfb, a private
bus, a tray host) with the image in its discs folder, PELMORA_AUDIO=null; once its tip shows the
disc it is told to play as a user would: MPRIS Play when it serves org.mpris.MediaPlayer2.pelmora,
otherwise a left click on its tray item and "p" in the menu that opens. When the tray picture is
back to "Stop" it is told to quit (MPRIS Quit, or the right-click menu's "x"). Audacious plays the
image as its CD device with SDL's dummy output and quits at the end (-H -q); mpv plays cdda://
with --ao=null. Each figure is of the player process alone, from its exec to its exit:
  CPU s        user + system CPU seconds (wait4)
  peak MiB     its resident high-water mark (ru_maxrss, the VmHWM the kernel kept at its exit)
  wakeups/s    growth of the voluntary context switches of all its threads (/proc/PID/task/*/
               status) from 1.5 s after the play began to 1 s before its end, per second
The bare Qt tray program (benchmarks/BareTray.cpp) is the yardstick of memory: its high-water mark
after sitting on the same desktop for as long as the short disc plays.
The short disc's rounds run one player at a time in a rotating order; the long disc's rounds run
the players side by side (each alone on its desktop; they are mostly asleep and the machine has
cores to spare), or one at a time with --long-alone.
PlaybackBench, the libcdio drive and digital player without the program (no GUI, tray, engine
timers or fonts), is printed apart as the component's figure.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wholeprocess import (GOALS_HEADER, Failure, Processes, TrayRun, Window, cell,  # noqa: E402
                          clean_environment, goal_row, machine_line, markdown, median,
                          ratio, ratio_text, wait_with_usage)

NOWHERE_BUS = "unix:path=/nonexistent/pelmora-bench"


def disc_seconds(cue):
    """The playing time of a cue sheet written by our image writer: its .bin's length."""
    return os.path.getsize(os.path.splitext(cue)[0] + ".bin") / (44100 * 4)


def sit(until, window=None):
    while True:
        now = time.monotonic()
        if now >= until:
            return
        if window:
            window.sample(now)
        time.sleep(min(0.02, until - now))


def figures_of(usage, started, ended, window):
    return {"cpu": usage.ru_utime + usage.ru_stime, "peak": window.peak_kib / 1024,
            "wall": ended - started, "wakeups": window.per_second() if window else None,
            "children": sorted(window.children) if window else []}


def run_pelmora(program, cue, length):
    run = TrayRun(program, cue)
    try:
        run.start()
        window = Window(run.pid, float("inf"), float("inf"))
        # The tip shows the disc from the first tick; the engine takes it in a moment later (its
        # first disc check), and only then is Play enabled: a user waits as long.
        run.wait_tip(r"\[1\]")
        sit(time.monotonic() + 0.5, window)
        for attempt in range(3):
            how = run.play()
            played = time.monotonic()
            sit(played + 0.5, window)
            if run.shows("Play"):
                break
            run.escape()
        else:
            raise Failure("Pelmora did not start playing (%s)" % how)
        window.start, window.end = played + 1.5, played + length - 1.0
        sit(played + length - 0.3, window)
        deadline = played + length + 30
        # The end rewinds to track 1: the picture goes back to "Stop" (a disc of one track keeps
        # "Play"), and the next tip reads track 1 at 00:00.
        while not (run.shows("Stop") or re.search(r"\[1\] 00:00$", run.tip())):
            if time.monotonic() > deadline:
                raise Failure("Pelmora still playing %g s after the disc's end" % 30)
            window.sample(time.monotonic())
            time.sleep(0.05)
        heard = time.monotonic() - played
        run.quit()
        ended, usage = wait_with_usage(run.proc, 15, window.sample)
        run.procs.started.remove(run.proc)
        result = figures_of(usage, run.started, ended, window)
        result.update(played=heard, how=how)
        return result
    finally:
        run.close()


def run_bare(program, seconds):
    run = TrayRun(program)
    try:
        run.start()
        run.wait_tip("bare")
        window = Window(run.pid, float("inf"), float("inf"))
        sit(run.started + seconds, window)
        window.sample(time.monotonic())
        return {"peak": window.peak_kib / 1024}
    finally:
        run.close()


def run_process(args, env, length, timeout):
    procs = Processes()
    try:
        started = time.monotonic()
        proc = procs.start(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = Window(proc.pid, started + 1.5, started + length - 1.0)
        ended, usage = wait_with_usage(proc, timeout, window.sample)
        procs.started.remove(proc)
        if proc.returncode != 0:
            raise Failure("%s ended with %d" % (os.path.basename(args[0]), proc.returncode))
        return figures_of(usage, started, ended, window)
    finally:
        procs.stop_all()


def player_environment(home):
    env = clean_environment(home)
    env.pop("ASAN_OPTIONS", None)
    # No player here may reach a session bus (Audacious looks for a running copy of itself there).
    env["DBUS_SESSION_BUS_ADDRESS"] = NOWHERE_BUS
    env["DBUS_SYSTEM_BUS_ADDRESS"] = NOWHERE_BUS
    return env


def prepare_audacious(work, cue):
    """A settings folder in which Audacious plays cue as its CD device, without disc database
    lookups, through SDL's output on the dummy driver. Its first start writes the plugin registry,
    in which the SDL output is then chosen."""
    home = os.path.join(work, "audacious-" + os.path.basename(os.path.splitext(cue)[0]))
    config = os.path.join(home, "config")
    os.makedirs(os.path.join(config, "audacious"))
    with open(os.path.join(config, "audacious", "config"), "w") as f:
        f.write("[CDDA]\ndevice=%s\nuse_cddb=FALSE\nuse_cdtext=TRUE\n" % cue)
    env = player_environment(home)
    env.update(XDG_CONFIG_HOME=config, SDL_AUDIODRIVER="dummy")
    subprocess.run(["timeout", "10", "audacious", "-H", "-q"], env=env, cwd=home,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    registry = os.path.join(config, "audacious", "plugin-registry")
    if os.path.exists(registry):
        lines, current = [], ""
        with open(registry) as f:
            for line in f:
                match = re.match(r"[a-z]+ (/\S+)", line)
                if match:
                    current = match.group(1)
                elif line.startswith("enabled ") and "/Output/" in current:
                    line = "enabled %d\n" % current.endswith("sdlout.so")
                lines.append(line)
        with open(registry, "w") as f:
            f.writelines(lines)
    return env


def component_environment(work, cue):
    """PlaybackBench offers only images in the discs folder: a data folder holding cue's disc."""
    data = os.path.join(work, "component-" + os.path.basename(os.path.splitext(cue)[0]))
    discs = os.path.join(data, "pelmora", "discs")
    os.makedirs(discs)
    base = os.path.splitext(cue)[0]
    for ext in (".cue", ".bin"):
        os.link(base + ext, os.path.join(discs, os.path.basename(base) + ext))
    env = player_environment(data)
    env.update(XDG_DATA_HOME=data, PELMORA_AUDIO="null")
    return env, os.path.join(discs, os.path.basename(cue))


def version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return re.split(r"[-+]", out.stdout)[0] or "?"


class Bench:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.players = {}
        for key, cue in (("short", args.short), ("long", args.long)):
            length = disc_seconds(cue)
            audacious = prepare_audacious(work, cue)
            mpv = player_environment(os.path.join(work, "mpv-" + key))
            component, image = component_environment(work, cue)
            self.players[key] = {
                "Pelmora": lambda cue=cue, length=length: run_pelmora(args.pelmora, cue, length),
                "Audacious": lambda env=audacious, length=length: run_process(
                    ["audacious", "-H", "-q", "cdda://"], env, length, length + 60),
                "mpv": lambda env=mpv, cue=cue, length=length: run_process(
                    ["mpv", "--no-config", "--really-quiet", "--ao=null", "cdda://", "--cdrom-device=" + cue],
                    env, length, length + 60),
                "PlaybackBench": lambda env=component, image=image, length=length: run_process(
                    [args.component, "play", image], env, length, length + 60),
            }
        self.results = {key: {name: [] for name in list(self.players[key]) + ["bare"]}
                        for key in self.players}
        self.length = {key: disc_seconds(cue) for key, cue in (("short", args.short), ("long", args.long))}

    def record(self, key, name, job):
        try:
            figures = job()
        except Failure as e:
            print("  %-13s failed: %s" % (name, e), flush=True)
            figures = None
        self.results[key][name].append(figures)
        if figures:
            shown = " ".join("%s %s" % (k, ("%.3f" % v) if isinstance(v, float) else v)
                             for k, v in figures.items() if v not in (None, []))
            print("  %-13s %s" % (name, shown), flush=True)

    def rounds(self, key, together):
        names = list(self.players[key])
        for i in range(self.args.runs):
            order = names[i % len(names):] + names[:i % len(names)]
            print("%s disc, round %d of %d%s" % (key, i + 1, self.args.runs, ", side by side" if together else ""),
                  flush=True)
            if together:
                with concurrent.futures.ThreadPoolExecutor(len(order)) as pool:
                    futures = {name: pool.submit(self.players[key][name]) for name in order}
                    for name in order:
                        self.record(key, name, lambda f=futures[name]: self._result(f))
            else:
                for name in order:
                    self.record(key, name, self.players[key][name])
                if key == "short":
                    self.record(key, "bare", lambda: run_bare(self.args.bare, self.length["short"]))

    @staticmethod
    def _result(future):
        return future.result()

    def values(self, key, name, figure):
        return [r[figure] if r else None for r in self.results[key][name]]


def idle_reads(args, work):
    """The image reads of PlaybackBench while a disc sits in the drive and the engine's and the
    tip's questions are asked (five times a second and once a second)."""
    env, image = component_environment(os.path.join(work, "idle"), args.short)
    trace = os.path.join(work, "idle.strace")
    out = subprocess.run(["strace", "-f", "-ttt", "-y", "-qq", "-e", "trace=read,pread64,readv,preadv,preadv2",
                          "-o", trace, args.component, "idle", image, str(args.idle_seconds)],
                         env=env, capture_output=True, text=True).stdout
    marks = dict(line.split() for line in out.splitlines() if line.split()[0] in ("READY", "DONE"))
    begin, end = int(marks["READY"]) / 1000, int(marks["DONE"]) / 1000
    folder = os.path.dirname(image)
    reads = 0
    with open(trace) as f:
        for line in f:
            parts = line.split(None, 2)
            if len(parts) == 3 and begin <= float(parts[1]) <= end and "<" + folder + "/" in parts[2]:
                reads += 1
    return reads


def gaps(args, work):
    env, image = component_environment(os.path.join(work, "gap"), args.short)
    found = []
    for _ in range(3):
        out = subprocess.run([args.component, "gap", image], env=env, capture_output=True, text=True).stdout
        match = re.search(r"gap_ms ([0-9.]+)", out)
        found.append(float(match.group(1)) if match else None)
    return found


def report(bench, component_extra, args):
    short, long_ = bench.length["short"], bench.length["long"]
    names = ("Pelmora", "Audacious", "mpv")
    long_label = "%g min" % (long_ / 60) if long_ >= 60 else "%g s" % long_
    short_label = "%g s" % short

    def per_audio_second(name):
        return [None if c is None else c / long_ * 1000 for c in bench.values("long", name, "cpu")]

    def marginal(name):
        a, b = median(bench.values("long", name, "cpu")), median(bench.values("short", name, "cpu"))
        return None if a is None or b is None else (a - b) / (long_ - short) * 1000

    rows = []

    def row(label, key, figure, digits, bare=None, transform=None):
        values = {n: (transform(n) if transform else bench.values(key, n, figure)) for n in names}
        cells = [cell(values[n], digits) for n in names]
        cells.append(cell(bare, digits) if bare is not None else "")
        ours = median(values["Pelmora"])
        ratios = [ratio_text(ratio(ours, median(values[n]))) for n in ("Audacious", "mpv")]
        ratios.append(ratio_text(ratio(ours, median(bare))) if bare is not None else "")
        rows.append([label] + cells + ratios)

    bare_peak = bench.values("short", "bare", "peak")
    row("%s disc, CPU s" % short_label, "short", "cpu", 3)
    row("%s disc, CPU s" % long_label, "long", "cpu", 2)
    row("CPU ms per audio second (%s disc)" % long_label, "long", None, 2, transform=per_audio_second)
    marginal_values = {n: marginal(n) for n in names}
    rows.append(["CPU ms per audio second, start-up left out ((%s - %s) / %g s, medians)"
                 % (long_label, short_label, long_ - short)]
                + ["-" if marginal_values[n] is None else "%.2f" % marginal_values[n] for n in names] + [""]
                + [ratio_text(ratio(marginal_values["Pelmora"], marginal_values[n])) for n in ("Audacious", "mpv")]
                + [""])
    row("peak memory, MiB (%s disc)" % long_label, "long", "peak", 1, bare=bare_peak)
    row("peak memory, MiB (%s disc)" % short_label, "short", "peak", 1, bare=bare_peak)
    row("wakeups per second, playing (%s disc)" % long_label, "long", "wakeups", 1)
    row("wakeups per second, playing (%s disc)" % short_label, "short", "wakeups", 1)
    row("exec to exit, s (%s disc)" % long_label, "long", "wall", 1)

    header = ["figure", "Pelmora", "Audacious %s" % version("audacious"), "mpv %s" % version("mpv"),
              "bare Qt tray", "Pelmora / Audacious", "Pelmora / mpv", "Pelmora / bare tray"]
    runs = "%d interleaved runs (%s disc one player at a time, %s disc %s)" % (
        args.runs, short_label, long_label, "one at a time" if args.long_alone else "side by side")
    print()
    print(machine_line("Playback to a null output, release build", runs))
    print()
    print(markdown(header, rows))

    comp = "PlaybackBench"
    comp_rows = [
        ["%s disc, CPU s" % short_label, cell(bench.values("short", comp, "cpu"), 3)],
        ["%s disc, CPU s" % long_label, cell(bench.values("long", comp, "cpu"), 2)],
        ["CPU ms per audio second (%s disc)" % long_label,
         cell([None if c is None else c / long_ * 1000 for c in bench.values("long", comp, "cpu")], 3)],
        ["peak memory, MiB (%s disc)" % long_label, cell(bench.values("long", comp, "peak"), 1)],
        ["wakeups per second, playing (%s disc)" % long_label, cell(bench.values("long", comp, "wakeups"), 1)],
    ]
    if "idle_reads" in component_extra:
        comp_rows.append(["image reads while a disc sits %d s" % args.idle_seconds, component_extra["idle_reads"]])
    comp_rows.append(["silence between two plays of separate tracks, ms", cell(component_extra["gaps"], 1)])
    print()
    print("Component, not the program: PlaybackBench (the libcdio drive and digital player alone, no GUI,"
          " tray, engine timers or fonts), same runs.")
    print()
    print(markdown(["figure", "PlaybackBench"], comp_rows))

    ours_cpu = median(per_audio_second("Pelmora"))
    theirs_cpu = median(per_audio_second("Audacious"))
    ours_peak = median(bench.values("long", "Pelmora", "peak"))
    theirs_peak = median(bare_peak)
    goals = [
        goal_row("playback CPU per audio second, against Audacious's",
                 "-" if ours_cpu is None else "%.2f ms" % ours_cpu,
                 "-" if theirs_cpu is None else "%.2f ms" % theirs_cpu,
                 ratio(ours_cpu, theirs_cpu), 1.0, 0.5, "x"),
        goal_row("peak memory while playing, against the bare Qt tray program",
                 "-" if ours_peak is None else "%.1f MiB" % ours_peak,
                 "-" if theirs_peak is None else "%.1f MiB" % theirs_peak,
                 ratio(ours_peak, theirs_peak), 1.5, 1.2, "x"),
    ]
    print()
    print(markdown(GOALS_HEADER, goals))
    ways = {x["how"] for key in bench.results for x in bench.results[key]["Pelmora"] if x}
    print()
    print("Pelmora was told to play by: %s." % ", ".join(sorted(ways)))
    spawned = {n: set(c for key in bench.results for x in bench.results[key][n] if x for c in x["children"]) for n in names}
    for n in names:
        if spawned[n]:
            print("note: %s had child processes while playing; their share is in its figures." % n)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pelmora", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--component", required=True)
    parser.add_argument("--short", required=True)
    parser.add_argument("--long", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--long-alone", action="store_true")
    parser.add_argument("--idle-seconds", type=int, default=60)
    args = parser.parse_args()
    args.short, args.long = os.path.abspath(args.short), os.path.abspath(args.long)
    with tempfile.TemporaryDirectory(prefix="pelmora-playback-") as work:
        bench = Bench(args, work)
        bench.rounds("short", together=False)
        bench.rounds("long", together=not args.long_alone)
        extra = {"gaps": gaps(args, work)}
        if args.idle_seconds > 0:
            extra["idle_reads"] = idle_reads(args, work)
        report(bench, extra, args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
