#!/usr/bin/python3
"""Playback figures of the whole program beside Audacious and mpv, each playing the same disc
image through the same output, in interleaved rounds.

usage: playback-figures.py --pelmora P --bare B --component PLAYBACKBENCH --short CUE --long CUE
                           [--runs N] [--outputs pulse,null] [--long-alone] [--idle-seconds N]

Outputs. "pulse": one PulseAudio server of the benchmark's own with null sinks at the CD's rate
(no D-Bus, no real-time scheduling; a sink for each player, so that players side by side cannot
pace each other through a shared sink), which every player plays to: Pelmora and
PlaybackBench through PELMORA_AUDIO=pulse, Audacious through its PulseAudio output plugin, mpv
through --ao=pulse. "null": each player's own null output: Pelmora's PELMORA_AUDIO=null, SDL's
dummy driver for Audacious, mpv's --ao=null. The server's own work is in none of the figures.

Players. Pelmora (a release build, as users run it) starts alone on a desktop of its own (Xvfb, a
private bus, a StatusNotifierItem host) with the image in its discs folder; once its tip shows
the disc it is told to play as a user would: MPRIS Play when it serves
org.mpris.MediaPlayer2.pelmora, otherwise a left click on its tray item and "p" in the menu that
opens. When the tray picture is back to "Stop" it is told to quit (MPRIS Quit, or the right-click
menu's "x"). Its tray host reads the item on every signal as Plasma's panel does (one GetAll of
its properties, the tip and the pictures among them); "Pelmora, quiet panel" is the same program
beside a host that reads nothing after the registration. Audacious plays the image as its CD
device (cdaudio-ng, no disc database) and quits at the end (-H -q); mpv plays cdda://.
PlaybackBench, the libcdio drive and digital player without the program (no GUI, tray, engine
timers or fonts), is the component's figure, printed apart.

Figures, of the player process alone (all its threads):
  CPU ms per audio second   user + system CPU from exec to exit (wait4) over the disc's length;
                            and with start-up left out: CPU time of its threads (schedstat) in
                            the playing window, over the window's length
  wakeups per second        growth of the voluntary context switches of its threads
                            (/proc/PID/task/*/status) in the same playing window
  peak MiB                  its resident high-water mark (VmHWM, sampled until its exit)
  exec to exit, s
The playing window runs from 3 s after the play began (for Pelmora the play command, for the
others their exec) to 1 s before the disc's end. The bare Qt tray program (benchmarks/BareTray.cpp)
is the yardstick of memory: its high-water mark after sitting on the same desktop, its host
reading it too, for as long as the short disc plays.
The short disc's rounds run one player at a time in a rotating order; the long disc's rounds run
every player of every output side by side (each alone on its desktop; they are mostly asleep and
the machine has cores to spare), or one at a time with --long-alone.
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
from wholeprocess import (GOALS_HEADER, Failure, Processes, PulseServer, TrayRun, Window,  # noqa: E402
                          cell, clean_environment, goal_row, machine_line, markdown, median, ratio,
                          ratio_text, wait_with_usage)

NOWHERE_BUS = "unix:path=/nonexistent/pelmora-bench"
WINDOW_AFTER_PLAY = 3.0
WINDOW_BEFORE_END = 1.0
OUTPUT_NAMES = {"pulse": "through one PulseAudio server (a null sink each)", "null": "to each player's null output"}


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


def figures_of(usage, started, ended, window, length):
    cpu = usage.ru_utime + usage.ru_stime
    steady = window.cpu_per_second()
    return {"cpu": cpu, "cpu_ms": cpu / length * 1000, "steady_ms": None if steady is None else steady * 1000,
            "peak": window.peak_kib / 1024, "wall": ended - started, "wakeups": window.per_second(),
            "children": sorted(window.children)}


def run_pelmora(program, cue, length, audio, reads_items):
    run = TrayRun(program, cue, audio=audio, reads_items=reads_items)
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
            # The picture turns to "Play" once the play has begun; a command that went astray
            # (a menu the key missed) is given up after a few seconds and tried again.
            while not run.shows("Play") and time.monotonic() < played + 5:
                sit(time.monotonic() + 0.05, window)
            if run.shows("Play"):
                break
            run.escape()
        else:
            raise Failure("Pelmora did not start playing (%s)" % how)
        window.start, window.end = played + WINDOW_AFTER_PLAY, played + length - WINDOW_BEFORE_END
        fetched = run.host.fetches
        sit(played + length - 0.3, window)
        fetched = (run.host.fetches - fetched) / (length - 0.3)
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
        result = figures_of(usage, run.started, ended, window, length)
        result.update(played=heard, how=how, reads=fetched)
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
        window = Window(proc.pid, started + WINDOW_AFTER_PLAY, started + length - WINDOW_BEFORE_END)
        ended, usage = wait_with_usage(proc, timeout, window.sample)
        procs.started.remove(proc)
        if proc.returncode != 0:
            raise Failure("%s ended with %d" % (os.path.basename(args[0]), proc.returncode))
        return figures_of(usage, started, ended, window, length)
    finally:
        procs.stop_all()


def player_environment(home, audio):
    env = clean_environment(home)
    env.pop("ASAN_OPTIONS", None)
    # No player here may reach a session bus (Audacious looks for a running copy of itself there).
    env["DBUS_SESSION_BUS_ADDRESS"] = NOWHERE_BUS
    env["DBUS_SYSTEM_BUS_ADDRESS"] = NOWHERE_BUS
    env.update(audio)
    return env


def prepare_audacious(work, cue, output, audio):
    """A settings folder in which Audacious plays cue as its CD device, without disc database
    lookups, through the output plugin named (pulse_audio, or sdlout on SDL's dummy driver). Its
    first start writes the plugin registry, in which that output is then chosen."""
    home = os.path.join(work, "audacious-%s-%s" % (output, os.path.basename(os.path.splitext(cue)[0])))
    config = os.path.join(home, "config")
    os.makedirs(os.path.join(config, "audacious"))
    with open(os.path.join(config, "audacious", "config"), "w") as f:
        f.write("[CDDA]\ndevice=%s\nuse_cddb=FALSE\nuse_cdtext=TRUE\n" % cue)
    env = player_environment(home, audio)
    env.update(XDG_CONFIG_HOME=config, SDL_AUDIODRIVER="dummy")
    subprocess.run(["timeout", "10", "audacious", "-H", "-q"], env=env, cwd=home,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    registry = os.path.join(config, "audacious", "plugin-registry")
    if not os.path.exists(registry):
        raise Failure("Audacious wrote no plugin registry")
    lines, current = [], ""
    with open(registry) as f:
        for line in f:
            match = re.match(r"[a-z]+ (/\S+)", line)
            if match:
                current = match.group(1)
            elif line.startswith("enabled ") and "/Output/" in current:
                line = "enabled %d\n" % current.endswith("/%s.so" % output)
            lines.append(line)
    with open(registry, "w") as f:
        f.writelines(lines)
    return env


def component_environment(work, cue, audio):
    """PlaybackBench offers only images in the discs folder: a data folder holding cue's disc."""
    data = os.path.join(work, "component-%s-%s" % (audio["PELMORA_AUDIO"], os.path.basename(os.path.splitext(cue)[0])))
    discs = os.path.join(data, "pelmora", "discs")
    os.makedirs(discs)
    base = os.path.splitext(cue)[0]
    for ext in (".cue", ".bin"):
        os.link(base + ext, os.path.join(discs, os.path.basename(base) + ext))
    env = player_environment(data, audio)
    env.update(XDG_DATA_HOME=data)
    return env, os.path.join(discs, os.path.basename(cue))


def version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True)
    return re.split(r"[-+]", out.stdout)[0] or "?"


PELMORA, QUIET, AUDACIOUS, MPV, COMPONENT = "Pelmora", "Pelmora, quiet panel", "Audacious", "mpv", "PlaybackBench"
PLAYERS = (PELMORA, QUIET, AUDACIOUS, MPV, COMPONENT)


class Bench:
    def __init__(self, args, work, pulse):
        self.args = args
        self.length = {"short": disc_seconds(args.short), "long": disc_seconds(args.long)}
        # players[disc][(output, name)] is one run of that player.
        self.players = {"short": {}, "long": {}}
        for output in args.outputs:
            for key, cue in (("short", args.short), ("long", args.long)):
                length = self.length[key]

                def audio(name, output=output):
                    """The output's environment, each player on a sink of its own."""
                    if output == "null":
                        return {"PELMORA_AUDIO": "null"}
                    return dict(pulse.environment(PLAYERS.index(name)), PELMORA_AUDIO="pulse")
                audacious = prepare_audacious(work, cue, "pulse_audio" if output == "pulse" else "sdlout",
                                              audio(AUDACIOUS))
                mpv = player_environment(os.path.join(work, "mpv-%s-%s" % (output, key)), audio(MPV))
                component, image = component_environment(work, cue, audio(COMPONENT))
                runs = self.players[key]
                runs[(output, PELMORA)] = lambda cue=cue, length=length, audio=audio(PELMORA): run_pelmora(
                    args.pelmora, cue, length, audio, True)
                if output == "pulse":
                    runs[(output, QUIET)] = lambda cue=cue, length=length, audio=audio(QUIET): run_pelmora(
                        args.pelmora, cue, length, audio, False)
                runs[(output, AUDACIOUS)] = lambda env=audacious, length=length: run_process(
                    ["audacious", "-H", "-q", "cdda://"], env, length, length + 60)
                runs[(output, MPV)] = lambda env=mpv, cue=cue, length=length, output=output: run_process(
                    ["mpv", "--no-config", "--really-quiet", "--ao=" + output, "cdda://", "--cdrom-device=" + cue],
                    env, length, length + 60)
                runs[(output, COMPONENT)] = lambda env=component, image=image, length=length: run_process(
                    [args.component, "play", image], env, length, length + 60)
        self.results = {key: {player: [] for player in list(self.players[key]) + [("", "bare")]}
                        for key in self.players}

    def record(self, key, player, job):
        try:
            figures = job()
        except Failure as e:
            print("  %-28s failed: %s" % ("/".join(player), e), flush=True)
            figures = None
        self.results[key][player].append(figures)
        if figures:
            shown = " ".join("%s %s" % (k, ("%.3f" % v) if isinstance(v, float) else v)
                             for k, v in figures.items() if v not in (None, []))
            print("  %-28s %s" % ("/".join(p for p in player if p), shown), flush=True)

    def rounds(self, key, together):
        players = list(self.players[key])
        for i in range(self.args.runs):
            order = players[i % len(players):] + players[:i % len(players)]
            print("%s disc, round %d of %d%s" % (key, i + 1, self.args.runs, ", side by side" if together else ""),
                  flush=True)
            if together:
                with concurrent.futures.ThreadPoolExecutor(len(order)) as pool:
                    futures = {player: pool.submit(self.players[key][player]) for player in order}
                    for player in order:
                        self.record(key, player, futures[player].result)
            else:
                for player in order:
                    self.record(key, player, self.players[key][player])
                if key == "short":
                    self.record(key, ("", "bare"), lambda: run_bare(self.args.bare, self.length["short"]))

    def values(self, key, player, figure):
        return [r[figure] if r else None for r in self.results[key].get(player, [])]

    def median(self, key, player, figure):
        return median(self.values(key, player, figure))


def idle_reads(args, work):
    """The image reads of PlaybackBench while a disc sits in the drive and the engine's and the
    tip's questions are asked (five times a second and once a second)."""
    env, image = component_environment(os.path.join(work, "idle"), args.short, {"PELMORA_AUDIO": "null"})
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
    env, image = component_environment(os.path.join(work, "gap"), args.short, {"PELMORA_AUDIO": "null"})
    found = []
    for _ in range(3):
        out = subprocess.run([args.component, "gap", image], env=env, capture_output=True, text=True).stdout
        match = re.search(r"gap_ms ([0-9.]+)", out)
        found.append(float(match.group(1)) if match else None)
    return found


def seconds_label(seconds):
    return "%g min" % (seconds / 60) if seconds >= 60 else "%g s" % seconds


def report(bench, extra, args):
    short, long_ = bench.length["short"], bench.length["long"]
    short_label, long_label = seconds_label(short), seconds_label(long_)
    bare = ("", "bare")
    bare_peak = bench.values("short", bare, "peak")
    runs = "%d interleaved runs (%s disc one player at a time, %s disc %s)" % (
        args.runs, short_label, long_label, "one at a time" if args.long_alone else "side by side")
    versions = {AUDACIOUS: "Audacious %s" % version("audacious"), MPV: "mpv %s" % version("mpv")}

    for output in args.outputs:
        names = [PELMORA] + ([QUIET] if output == "pulse" else []) + [AUDACIOUS, MPV]
        peers = (AUDACIOUS, MPV)
        rows = []

        def row(label, key, figure, digits, with_bare=False):
            values = {n: bench.values(key, (output, n), figure) for n in names}
            cells = [cell(values[n], digits) for n in names]
            cells.append(cell(bare_peak, digits) if with_bare else "")
            ours = median(values[PELMORA])
            ratios = [ratio_text(ratio(ours, median(values[n]))) for n in peers]
            ratios.append(ratio_text(ratio(ours, median(bare_peak))) if with_bare else "")
            rows.append([label] + cells + ratios)

        row("CPU ms per audio second, exec to exit (%s disc)" % long_label, "long", "cpu_ms", 2)
        row("CPU ms per audio second, start-up left out (%s disc, playing window)" % long_label, "long",
            "steady_ms", 2)
        row("wakeups per second, playing (%s disc, same window)" % long_label, "long", "wakeups", 1)
        row("wakeups per second, playing (%s disc)" % short_label, "short", "wakeups", 1)
        row("CPU s, exec to exit (%s disc)" % long_label, "long", "cpu", 2)
        row("CPU s, exec to exit (%s disc)" % short_label, "short", "cpu", 3)
        row("peak memory, MiB (%s disc)" % long_label, "long", "peak", 1, with_bare=True)
        row("peak memory, MiB (%s disc)" % short_label, "short", "peak", 1, with_bare=True)
        row("exec to exit, s (%s disc)" % long_label, "long", "wall", 1)
        header = (["figure"] + [versions.get(n, n) for n in names] + ["bare Qt tray"]
                  + ["Pelmora / " + n for n in peers] + ["Pelmora / bare tray"])
        print()
        print(machine_line("Playback %s, release build" % OUTPUT_NAMES[output], runs))
        print()
        print(markdown(header, rows))
        reads = bench.values("long", (output, PELMORA), "reads")
        print()
        print("Pelmora's panel read its item %s times a second while it played (%s disc)."
              % (cell(reads, 1), long_label))

    comp_rows = []
    for label, key, figure, digits in (
            ("CPU ms per audio second, exec to exit (%s disc)" % long_label, "long", "cpu_ms", 3),
            ("CPU ms per audio second, start-up left out (%s disc)" % long_label, "long", "steady_ms", 3),
            ("wakeups per second, playing (%s disc)" % long_label, "long", "wakeups", 1),
            ("peak memory, MiB (%s disc)" % long_label, "long", "peak", 1)):
        comp_rows.append([label] + [cell(bench.values(key, (o, COMPONENT), figure), digits) for o in args.outputs])
    if "idle_reads" in extra:
        comp_rows.append(["image reads while a disc sits %d s (null output)" % args.idle_seconds, extra["idle_reads"]]
                         + [""] * (len(args.outputs) - 1))
    comp_rows.append(["silence between two plays of separate tracks, ms (null output)", cell(extra["gaps"], 1)]
                     + [""] * (len(args.outputs) - 1))
    print()
    print("Component, not the program: PlaybackBench (the libcdio drive and digital player alone, no GUI,"
          " tray, engine timers or fonts), same runs.")
    print()
    print(markdown(["figure"] + ["PlaybackBench, %s" % o for o in args.outputs], comp_rows))

    goals = []
    if "pulse" in args.outputs:
        def ms(v):
            return "-" if v is None else "%.2f ms" % v

        def each(v, unit):
            return "-" if v is None else "%.1f%s" % (v, unit)
        theirs_cpu = bench.median("long", ("pulse", AUDACIOUS), "cpu_ms")
        quiet_cpu = bench.median("long", ("pulse", QUIET), "cpu_ms")
        reading_cpu = bench.median("long", ("pulse", PELMORA), "cpu_ms")
        quiet_wakeups = bench.median("long", ("pulse", QUIET), "wakeups")
        theirs_wakeups = bench.median("long", ("pulse", AUDACIOUS), "wakeups")
        quiet_peak = bench.median("long", ("pulse", QUIET), "peak")
        theirs_peak = median(bare_peak)
        goals += [
            goal_row("CPU per audio second through PulseAudio, against Audacious's",
                     ms(quiet_cpu), ms(theirs_cpu), ratio(quiet_cpu, theirs_cpu), 0.7, 0.5, "x"),
            goal_row("the same with a panel that reads the item on every signal",
                     ms(reading_cpu), ms(theirs_cpu), ratio(reading_cpu, theirs_cpu), 0.8, 0.6, "x"),
            goal_row("wakeups per second playing through PulseAudio, against Audacious's",
                     each(quiet_wakeups, "/s"), each(theirs_wakeups, "/s"), ratio(quiet_wakeups, theirs_wakeups),
                     0.5, 0.3, "x"),
            goal_row("peak memory playing through PulseAudio, against the bare Qt tray program",
                     each(quiet_peak, " MiB"), each(theirs_peak, " MiB"), ratio(quiet_peak, theirs_peak), 1.3, 1.2, "x"),
        ]
    if "null" in args.outputs:
        ours = bench.median("long", ("null", PELMORA), "cpu_ms")
        theirs = bench.median("long", ("null", AUDACIOUS), "cpu_ms")
        goals.append(goal_row("CPU per audio second to a null output, against Audacious's",
                              "-" if ours is None else "%.2f ms" % ours, "-" if theirs is None else "%.2f ms" % theirs,
                              ratio(ours, theirs), 1.0, 0.5, "x"))
    print()
    print(markdown(GOALS_HEADER, goals))
    ways = {x["how"] for key in bench.results for p, xs in bench.results[key].items() if p[1] in (PELMORA, QUIET)
            for x in xs if x}
    print()
    print("Pelmora was told to play by: %s." % ", ".join(sorted(ways)))
    for key in bench.results:
        for player, xs in bench.results[key].items():
            if any(x and x.get("children") for x in xs):
                print("note: %s had child processes while playing; their share is in its figures."
                      % "/".join(p for p in player if p))
                break


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pelmora", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--component", required=True)
    parser.add_argument("--short", required=True)
    parser.add_argument("--long", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--outputs", default="pulse,null",
                        help="which outputs to measure, of pulse and null (default both)")
    parser.add_argument("--long-alone", action="store_true")
    parser.add_argument("--idle-seconds", type=int, default=60)
    args = parser.parse_args()
    args.short, args.long = os.path.abspath(args.short), os.path.abspath(args.long)
    args.outputs = [o for o in args.outputs.split(",") if o]
    if not args.outputs or set(args.outputs) - set(OUTPUT_NAMES):
        parser.error("--outputs takes pulse, null or both")
    procs = Processes()
    pulse = None
    try:
        pulse = PulseServer(procs, len(PLAYERS)) if "pulse" in args.outputs else None
        with tempfile.TemporaryDirectory(prefix="pelmora-playback-") as work:
            bench = Bench(args, work, pulse)
            bench.rounds("short", together=False)
            bench.rounds("long", together=not args.long_alone)
            extra = {"gaps": gaps(args, work)}
            if args.idle_seconds > 0:
                extra["idle_reads"] = idle_reads(args, work)
            report(bench, extra, args)
    finally:
        if pulse:
            pulse.stop()
        procs.stop_all()
    return 0


if __name__ == "__main__":
    sys.exit(main())
