"""Pieces of the whole-process benchmarks: a tray program alone on its own desktop, driven as a
user drives it, and the figures of one process read from the kernel.

Every program runs in its own Xvfb with a private session bus and a StatusNotifierItem host of
our own (tests/desktop/xharness.py); the system bus address points nowhere, so that no menu item
can reach the machine's logind. Every process started here is ended by its id.
"""
import datetime
import os
import platform
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "desktop"))
from xharness import (TIMEOUT, Failure, Processes, StatusNotifierHost,  # noqa: E402,F401
                      clean_environment, deadline_loop, start_bus, start_xvfb)

TICKS = os.sysconf("SC_CLK_TCK")
MPRIS_NAME = "org.mpris.MediaPlayer2.pelmora"
MPRIS_PATH = "/org/mpris/MediaPlayer2"


# --- one process, from /proc ------------------------------------------------------------------

def cpu_seconds(pid):
    """User and system CPU seconds of the whole process (all its threads, living and ended)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def voluntary_switches(pid):
    """Voluntary context switches by thread id: each one is a thread going to sleep, so the
    growth of their sum is the process's wakeups."""
    return {tid: switches for tid, (switches, _) in thread_counts(pid).items()}


def thread_counts(pid):
    """(voluntary context switches, nanoseconds on a CPU) by thread id, from the kernel's
    per-thread accounting (status and schedstat), which is exact where the process's clock ticks
    are 10 ms coarse."""
    counts = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except FileNotFoundError:
        return counts
    for tid in tids:
        try:
            switches = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches = int(line.split()[1])
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                ran = int(f.read().split()[0])
            counts[tid] = (switches, ran)
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            pass
    return counts


def switches_between(before, after):
    """Wakeups from one sample to the next: threads started in between count from zero; a thread
    that ended in between is lost (the players here keep theirs while playing)."""
    return sum(n - before.get(tid, 0) for tid, n in after.items())


def cpu_between(before, after):
    """CPU seconds from one sample of thread_counts to the next, as switches_between counts."""
    return sum(ran - before.get(tid, (0, 0))[1] for tid, (_, ran) in after.items()) / 1e9


def children_of(pid):
    found = []
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, tid)) as f:
                found += [int(c) for c in f.read().split()]
    except (FileNotFoundError, ProcessLookupError):
        pass
    return found


def wait_with_usage(proc, timeout, while_waiting=None):
    """Waits for proc to end and answers (wall-clock end, rusage) of that process alone;
    while_waiting(now) is called about every 20 ms until then."""
    end = time.monotonic() + timeout
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return time.monotonic(), usage
        now = time.monotonic()
        if now > end:
            raise Failure("%s still running after %g s" % (os.path.basename(proc.args[0]), timeout))
        if while_waiting:
            while_waiting(now)
        time.sleep(0.02)


class Window:
    """Samples of one process's wakeups and CPU time at the two ends of a stretch of time, and of
    its resident high-water mark (VmHWM) at every sample. (A child's ru_maxrss will not do: it
    includes what the forking parent had resident before the exec.)"""

    def __init__(self, pid, start, end):
        self.pid, self.start, self.end = pid, start, end
        self.first = self.last = None
        self.closed = False
        self.children = set()
        self.peak_kib = 0

    def sample(self, now):
        try:
            self.peak_kib = max(self.peak_kib, status_kib(self.pid, "VmHWM"))
        except (FileNotFoundError, ProcessLookupError):
            pass
        if self.first is None and now >= self.start:
            self.first = (now, thread_counts(self.pid))
            self.children.update(children_of(self.pid))
        elif self.first is not None and not self.closed and (self.last is None or now - self.last[0] >= 1.0):
            # Kept up to date once a second, so that a player that ends a little early (SDL's dummy
            # output runs a bit fast) still has a window; a process on its way out, whose threads
            # have gone, only lowers the sum and is left out.
            counts = thread_counts(self.pid)
            if sum(n for n, _ in counts.values()) >= sum(n for n, _ in (self.last or self.first)[1].values()):
                self.last = (now, counts)
                self.children.update(children_of(self.pid))
                self.closed = now >= self.end

    def seconds(self):
        if not self.first or not self.last or self.last[0] - self.first[0] < 1.0:
            return None
        return self.last[0] - self.first[0]

    def per_second(self):
        """Wakeups per second in the window."""
        if not self.seconds():
            return None
        before = {tid: n for tid, (n, _) in self.first[1].items()}
        after = {tid: n for tid, (n, _) in self.last[1].items()}
        return switches_between(before, after) / self.seconds()

    def cpu_per_second(self):
        """CPU seconds per second in the window."""
        if not self.seconds():
            return None
        return cpu_between(self.first[1], self.last[1]) / self.seconds()


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy(source, target)


# --- one sound server for every player --------------------------------------------------------

class PulseServer:
    """A PulseAudio server of the benchmark's own: null sinks at the CD's rate, a socket in a
    folder of its own that takes any client of this user, no D-Bus, no pid file, no real-time
    scheduling; it never exits by itself. environment(sink) is what a client needs to play to
    one of its sinks. Each player plays to a sink of its own: streams on one sink pace each
    other (the sink serves the shortest latency any of them asks for), so that players side by
    side would change each other's figures."""

    def __init__(self, procs, sinks=1):
        self.procs = procs
        self.folder = tempfile.mkdtemp(prefix="pelmora-bench-pulse-")
        self.socket = os.path.join(self.folder, "native")
        env = clean_environment(self.folder)
        env["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/pelmora-bench"
        self.proc = procs.start(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--realtime=no", "--high-priority=no", "--log-target=stderr",
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket]
            + [a for i in range(sinks) for a in
               ("-L", "module-null-sink sink_name=bench-%d rate=44100 format=s16le channels=2" % i)],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client = dict(env, **self.environment())
        deadline_loop("the PulseAudio server", lambda: self.proc.poll() is not None or subprocess.run(
            ["pactl", "info"], env=client, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0)
        if self.proc.poll() is not None:
            raise Failure("the PulseAudio server could not start")
        self.pid = self.proc.pid

    def environment(self, sink=0):
        return {"PULSE_SERVER": "unix:" + self.socket, "PULSE_SINK": "bench-%d" % sink}

    def stop(self):
        self.procs.stop(self.proc)
        shutil.rmtree(self.folder, ignore_errors=True)


# --- a tray program on a desktop of its own ---------------------------------------------------

class TrayRun:
    """One start of a tray program: its own home, Xvfb, private bus and tray host.

    disc: a cue sheet (its .bin beside it) laid into Pelmora's discs folder. trace: a file for
    strace -f -ttt -y, which then runs the program (proc is strace; pid the program). audio: the
    environment that chooses the sound output (PELMORA_AUDIO=null without it). reads_items: the
    tray host reads the item on every signal, as a panel does. title_file: laid in as the
    program's cdplayer.ini."""

    def __init__(self, program, disc=None, trace=None, trace_calls="%file,%desc", audio=None,
                 reads_items=True, title_file=None):
        self.program = os.path.abspath(program)
        self.procs = Processes()
        self.home = tempfile.mkdtemp(prefix="pelmora-bench-")
        self.env = clean_environment(self.home)
        self.env.update(audio or {"PELMORA_AUDIO": "null"})
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/pelmora-bench-system-bus"
        self.reads_items = reads_items
        if title_file:
            settings = os.path.join(self.env["XDG_CONFIG_HOME"], "pelmora")
            os.makedirs(settings, exist_ok=True)
            link_or_copy(title_file, os.path.join(settings, "cdplayer.ini"))
        self.discs = os.path.join(self.env["XDG_DATA_HOME"], "pelmora", "discs")
        self.image = None
        if disc:
            os.makedirs(self.discs)
            base = os.path.splitext(disc)[0]
            for ext in (".cue", ".bin"):
                link_or_copy(base + ext, os.path.join(self.discs, os.path.basename(base) + ext))
            self.image = os.path.join(self.discs, os.path.basename(base) + ".bin")
        self.trace, self.trace_calls = trace, trace_calls
        self.host = self.item = self.proc = None
        self.pid = None

    def start(self):
        """Starts the desktop, then the program; answers once its tray item has registered."""
        self.env["DISPLAY"] = start_xvfb(self.procs, self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(self.procs, self.env)
        self.host = StatusNotifierHost(self.env["DBUS_SESSION_BUS_ADDRESS"], reads_items=self.reads_items)
        self.host.claim()
        args = [self.program]
        if self.trace:
            args = ["strace", "-f", "-ttt", "-y", "-qq", "-e", "trace=" + self.trace_calls,
                    "-o", self.trace] + args
        self.wall_started = time.time()
        self.started = time.monotonic()
        self.proc = self.procs.start(args, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.item = self.host.registration("by " + os.path.basename(self.program))
        self.registered = self.item[2]
        self.pid = self.proc.pid
        if self.trace:
            self.pid = deadline_loop("the traced program", lambda: (children_of(self.proc.pid) or [None])[0])
        return (self.registered - self.started) * 1000

    def tip(self):
        return self.host.tooltip_title(self.item)

    def wait_tip(self, pattern, timeout=TIMEOUT):
        deadline_loop("a tip like %r" % pattern, lambda: re.search(pattern, self.tip()),
                      timeout=timeout, interval=0.02)

    def shows(self, name):
        """Whether the item's 16-pixel picture is the program's picture of that name."""
        return self.host.shows_picture(self.item, name)

    # The driver: the media-player interface when the program serves it, else its own menus.
    def has_mpris(self):
        return bool(self.host.bus.name_has_owner(MPRIS_NAME))

    def visible_windows(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "pelmora"], env=self.env,
                             capture_output=True, text=True).stdout
        return set(out.split())

    def menu_key(self, method, key):
        before = self.visible_windows()
        self.host.call(self.item, method, 600, 10)
        deadline_loop("the menu of %s" % method, lambda: self.visible_windows() - before)
        subprocess.run(["xdotool", "key", "--clearmodifiers", key], env=self.env, check=True)

    def escape(self):
        """Closes a menu left open."""
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], env=self.env)
        deadline_loop("the menu to close", lambda: not self.visible_windows())

    def play(self):
        """Answers how the play command went: over MPRIS, or by the left-click menu's "p"."""
        if self.has_mpris():
            self.host.bus.call_blocking(MPRIS_NAME, MPRIS_PATH, MPRIS_NAME.rsplit(".", 1)[0] + ".Player",
                                        "Play", "", (), timeout=TIMEOUT)
            return "MPRIS Play"
        self.menu_key("Activate", "p")
        return "left-click menu, p"

    def quit(self):
        if self.has_mpris():
            self.host.bus.call_blocking(MPRIS_NAME, MPRIS_PATH, MPRIS_NAME.rsplit(".", 1)[0], "Quit", "", (),
                                        timeout=TIMEOUT)
        else:
            self.menu_key("ContextMenu", "x")

    def stop_program(self):
        """Ends the program (the traced one, then its strace) by id."""
        if self.trace and self.pid and self.proc.poll() is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        self.procs.stop(self.proc)

    def close(self):
        if self.host:
            self.host.stop()
        self.procs.stop_all()
        shutil.rmtree(self.home, ignore_errors=True)


# --- figures and tables -----------------------------------------------------------------------

def spread(values):
    """(median, min, max) of the values that were measured."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def number(v, digits):
    return "%.*f" % (digits, v)


def cell(values, digits=2):
    """Median (min-max), or a dash when nothing was measured."""
    s = spread(values)
    if s is None:
        return "-"
    if number(s[1], digits) == number(s[2], digits):
        return number(s[0], digits)
    return "%s (%s-%s)" % (number(s[0], digits), number(s[1], digits), number(s[2], digits))


def median(values):
    s = spread(values)
    return s[0] if s else None


def ratio(ours, theirs):
    if ours is None or theirs is None:
        return None
    if theirs == 0:
        return 1.0 if ours == 0 else float("inf")
    return ours / theirs


def ratio_text(r):
    if r is None:
        return "-"
    return "inf" if r == float("inf") else "%.2fx" % r


def machine_line(what, runs):
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()[0]
    return ("%s, %s, %d cores (%s), Linux %s, load %.1f at start; median (min-max) of %s."
            % (what, datetime.date.today().isoformat(), os.cpu_count(), model or platform.machine(),
               platform.release(), load, runs))


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def goal_row(goal, ours, yardstick, value, limit, aim=None, unit=""):
    """One line of the goals table: met when value <= limit (and the aim likewise)."""
    def judged(bound):
        if bound is None:
            return ""
        if value is None:
            return "not measured"
        # Only floating point rounding is forgiven: 22 calls in 11 s are 2.0000000000000004 a second.
        return "met" if value <= bound + 1e-9 * max(1.0, abs(bound)) else "not met"
    if value is None:
        shown = "-"
    elif unit == "x":
        shown = ratio_text(value)
    else:
        shown = "%.*f" % (3 if 0 < abs(value) < 1 else 1 if abs(value) < 100 else 0, value)
    bound = "<= %g%s" % (limit, unit) + ("" if aim is None else ", aim <= %g%s" % (aim, unit))
    verdict = judged(limit) + ("" if aim is None else "; aim " + judged(aim))
    return [goal, ours, yardstick, shown, bound, verdict]


GOALS_HEADER = ["goal", "Pelmora", "yardstick", "figure", "bound", "verdict"]
