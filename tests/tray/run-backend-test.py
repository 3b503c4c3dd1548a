#!/usr/bin/python3
"""Runs TrayBackendTest against a real tray host in a private X server and session bus.

usage: run-backend-test.py xembed|sni PROGRAM

Each run starts its own Xvfb (on a display number Xvfb finds free), its own dbus-daemon and its
own host, and ends every one of them by process id, also when a check fails. The program starts
before any host runs, so it must say so once on standard error, send nothing on the session bus
and sleep while it waits (once the end of its start is over: no D-Bus message, and at most one
wakeup a second of all its threads together, over a few seconds), and show the icon when the host comes; the host is then restarted
and the icon must come back and take changes without error.
  xembed: Debian's trayer; the icon window must be embedded in it, show the picture, and turn
          left and right clicks (xdotool) into the callback codes 513/514 and 516/517.
  sni:    a StatusNotifierWatcher and host of our own on the bus; the item's ToolTip and
          IconPixmap must follow the program's changes (a tip that reads as markup reaches the
          host as it stands: an item's title is plain text), and Activate, ContextMenu and
          SecondaryActivate must turn into the callback codes of the left, right and middle
          buttons. A second program then finds a watcher with no host yet, and must show its
          icon once the host registers.
"""
import glob
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from xharness import (TIMEOUT, WATCHER_NAME, Failure, Processes, StatusNotifierHost,  # noqa: E402
                      clean_environment, deadline_loop, embedded_window, start_bus, start_trayer,
                      start_xvfb)

QUIET = 3.0  # seconds the program is watched while it waits for a tray


class Client:
    """The program under test, talked to one line at a time."""

    def __init__(self, procs, program, env):
        self.proc = procs.start([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.errors = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines.put),
                         daemon=True).start()
        threading.Thread(target=self._pump, args=(self.proc.stderr, self.errors.append),
                         daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def expect(self, wanted, timeout=TIMEOUT):
        """The next line, which must be wanted."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise Failure("program said nothing; waited for %r (stderr: %s)" % (wanted, self.errors))
        if line != wanted:
            raise Failure("program said %r, expected %r" % (line, wanted))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        self.expect("ok")

    def expect_click(self, button):
        down, up = {"left": (513, 514), "right": (516, 517), "middle": (519, 520)}[button]
        self.expect("event down %s %d" % (button, down))
        self.expect("event up %s %d" % (button, up))

    def expect_no_host_notice(self):
        deadline_loop("the notice that no tray runs",
                      lambda: any("no notification area" in e for e in self.errors))

    def quit(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        try:
            self.proc.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("program did not end on quit")
        if self.proc.returncode != 0:
            raise Failure("program ended with %d (stderr: %s)" % (self.proc.returncode, self.errors))
        notices = [e for e in self.errors if "no notification area" in e]
        if len(notices) != 1:
            raise Failure("expected one notice that no tray runs, got %r" % notices)
        if not self.lines.empty():
            raise Failure("program said more: %r" % self.lines.get())


class OnBus:
    """The program's own connection to the session bus, watched by a monitor: every message it
    sends is kept, and messages() lists them as (destination, interface, member)."""

    def __init__(self, address, pid):
        import dbus
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib

        bus = dbus.bus.BusConnection(address)

        def name_of_program():
            for name in bus.list_names():
                if not name.startswith(":"):
                    continue
                try:
                    if bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "GetConnectionUnixProcessID", "s", (name,)) == pid:
                        return str(name)
                except dbus.DBusException:
                    pass  # gone meanwhile
            return None

        self.name = deadline_loop("the program on the session bus", name_of_program)
        bus.close()
        self.sent = []
        self.lock = threading.Lock()
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.monitor = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.monitor.add_filter(self._received)
        self.monitor.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                               "BecomeMonitor", GLib.Variant("(asu)", (["sender='%s'" % self.name], 0)),
                               None, Gio.DBusCallFlags.NONE, -1, None)

    def _received(self, _connection, message, incoming):
        if not incoming or message.get_sender() != self.name:
            return message
        with self.lock:
            self.sent.append((message.get_destination(), message.get_interface(), message.get_member()))
        return None  # the program's, not ours to answer

    def messages(self):
        with self.lock:
            return list(self.sent)

    def clear(self):
        with self.lock:
            self.sent.clear()

    def stop(self):
        self.monitor.close_sync(None)


def voluntary_switches(pid):
    """How often each of the process's threads has gone to sleep, by thread id."""
    counts = {}
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        counts[int(status.split("/")[-2])] = int(line.split()[1])
        except OSError:
            pass  # a thread that has just ended
    return counts


def expect_idle(client, address, seconds=QUIET):
    """With no tray, the program sends nothing and all its threads together wake at most about once
    a second; watched for seconds once it has come to rest, failing as soon as it does either."""
    pid = client.proc.pid
    on_bus = OnBus(address, pid)
    try:
        come_to_rest(pid, on_bus)
        watch_idle(pid, on_bus, seconds)
    finally:
        on_bus.stop()


def come_to_rest(pid, on_bus, quiet=0.5, timeout=TIMEOUT):
    """Waits until none of the process's threads has woken for quiet seconds: on a loaded machine
    the end of its start (the bus's answers, threads setting up) can come after it says it waits.
    What it sent until then is part of its start."""
    end = time.monotonic() + timeout
    last, since = voluntary_switches(pid), time.monotonic()
    while time.monotonic() - since < quiet:
        if time.monotonic() > end:
            raise Failure("with no tray the program never rested for %g s within %g s" % (quiet, timeout))
        time.sleep(0.05)
        now = voluntary_switches(pid)
        if now != last:
            last, since = now, time.monotonic()
    on_bus.clear()


def watch_idle(pid, on_bus, seconds):
    before = voluntary_switches(pid)

    def wakeups():
        now = voluntary_switches(pid)
        return sum(n - before.get(tid, 0) for tid, n in now.items()), now.get(pid, 0) - before.get(pid, 0)

    start = time.monotonic()
    while True:
        elapsed = time.monotonic() - start
        sent = on_bus.messages()
        if sent:
            raise Failure("with no tray the program sent on the bus after %.1f s: %r" % (elapsed, sent[:5]))
        woken, main = wakeups()
        if woken > seconds:
            raise Failure("with no tray the program woke %d times in %.1f s (its main thread %d)"
                          % (woken, elapsed, main))
        if elapsed >= seconds:
            print("idle %.1f s with no tray: %d messages on the bus, %d wakeups (main thread %d)"
                  % (elapsed, len(sent), woken, main))
            return
        time.sleep(0.1)


# ---- XEmbed ----

def embedded_icon(env):
    return embedded_window(env, "TrayBackendTest")


def centre_colour(env, window):
    """The colour of the window's centre pixel as (r, g, b) in 0..255."""
    out = subprocess.run(["import", "-window", window, "-gravity", "center", "-crop", "1x1+0+0",
                          "-depth", "8", "txt:-"], env=env, capture_output=True, text=True).stdout
    match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1] if out else "")
    return tuple(int(v) for v in match.groups()) if match else None


def click(env, window, button):
    subprocess.run(["xdotool", "mousemove", "--window", window, "5", "5", "click", str(button)],
                   env=env, check=True)


def run_xembed(procs, program, env):
    client = Client(procs, program, env)
    client.expect("ready")
    client.expect_no_host_notice()
    expect_idle(client, env["DBUS_SESSION_BUS_ADDRESS"])

    trayer = start_trayer(procs, env)
    window = deadline_loop("the icon embedded in trayer", lambda: embedded_icon(env))
    deadline_loop("the red picture", lambda: centre_colour(env, window) == (255, 0, 0))
    client.send("icon blue")
    deadline_loop("the blue picture", lambda: centre_colour(env, window) == (0, 0, 255))
    client.send("tip 1 02:03")
    click(env, window, 1)
    client.expect_click("left")
    click(env, window, 3)
    client.expect_click("right")

    # A tray that restarts gets the icon back, and changes after it go through.
    procs.stop(trayer)
    trayer = start_trayer(procs, env)
    window = deadline_loop("the icon embedded in the new trayer", lambda: embedded_icon(env))
    client.send("tip after the restart")
    client.send("icon lime")
    deadline_loop("the green picture", lambda: centre_colour(env, window) == (0, 255, 0))
    click(env, window, 1)
    client.expect_click("left")
    client.quit()


# ---- StatusNotifierItem ----

def host_registered(host, registered):
    """What the watcher answers for IsStatusNotifierHostRegistered from now on; true is announced
    as a host registering announces it."""
    import dbus
    watcher = host.watcher
    every = type(watcher).GetAll
    # Get reads the properties through the instance, so this answer stands in for the class's.
    watcher.GetAll = lambda interface: dict(every(watcher, interface),
                                            IsStatusNotifierHostRegistered=dbus.Boolean(registered))
    if registered:
        watcher.StatusNotifierHostRegistered()


def run_sni(procs, program, env):
    address = env["DBUS_SESSION_BUS_ADDRESS"]
    host = StatusNotifierHost(address)
    client = Client(procs, program, env)
    client.expect("ready")
    client.expect_no_host_notice()
    expect_idle(client, address)

    host.claim()
    item = host.registration("after the watcher started")
    deadline_loop("the tip Pelmora", lambda: host.tooltip_title(item) == "Pelmora")
    deadline_loop("the red picture", lambda: host.first_pixel(item) == (255, 255, 0, 0))
    client.send("tip 1 02:03")
    deadline_loop("the new tip", lambda: host.tooltip_title(item) == "1 02:03")
    # A new tip alone is no new picture: a panel is not made to fetch and draw the icon again.
    seen = []

    def tip_signalled():
        while not host.changes.empty():
            seen.append(host.changes.get_nowait())
        return "NewToolTip" in seen

    host.caught_up()
    while not host.changes.empty():
        host.changes.get_nowait()
    client.send("tip 1 02:04")
    deadline_loop("the signal of the next tip", tip_signalled)
    # Whatever else the change signalled came before the item's next answer.
    host.tooltip_title(item)
    host.caught_up()
    tip_signalled()
    if "NewIcon" in seen:
        raise Failure("a new tip alone signalled a new picture: %s" % seen)
    # A disc title is text, and the item's title is plain text: it goes as it stands, neither
    # escaped (the panels would show the entities) nor taken for markup.
    client.send('tip <img src="/x.png"> & <a href="q">')
    deadline_loop("the tip as it stands",
                  lambda: host.tooltip_title(item) == '<img src="/x.png"> & <a href="q">')
    client.send("icon blue")
    deadline_loop("the blue picture", lambda: host.first_pixel(item) == (255, 0, 0, 255))
    host.caught_up()
    if host.changes.empty():
        raise Failure("the item signalled no change of tip or picture")
    host.call(item, "Activate")
    client.expect_click("left")
    host.call(item, "ContextMenu")
    client.expect_click("right")
    host.call(item, "SecondaryActivate")
    client.expect_click("middle")

    # The watcher goes and comes back: the item registers again and changes still go through.
    host.release()
    host.claim()
    item = host.registration("after the watcher restarted")
    client.send("tip after the restart")
    deadline_loop("the tip after the restart", lambda: host.tooltip_title(item) == "after the restart")
    host.call(item, "Activate")
    client.expect_click("left")
    client.quit()

    # A watcher that runs before its host: the icon comes when the host registers.
    host.release()
    late = Client(procs, program, env)
    late.expect("ready")
    late.expect_no_host_notice()
    on_bus = OnBus(address, late.proc.pid)
    host_registered(host, False)
    host.claim()
    deadline_loop("the program asking the watcher for a host",
                  lambda: any(m[0] == WATCHER_NAME and m[2] == "Get" for m in on_bus.messages()))
    host_registered(host, True)
    on_bus.stop()
    item = host.registration("after the host registered")
    deadline_loop("the tip Pelmora on the late host", lambda: host.tooltip_title(item) == "Pelmora")
    late.quit()
    host.stop()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("xembed", "sni"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, program = sys.argv[1], sys.argv[2]
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="pelmora-tray-") as home:
        env = clean_environment(home)
        try:
            env["DISPLAY"] = start_xvfb(procs, env)
            env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(procs, env)
            (run_xembed if mode == "xembed" else run_sni)(procs, program, env)
        except Failure as e:
            print("FAIL (%s): %s" % (mode, e), file=sys.stderr)
            return 1
        finally:
            procs.stop_all()
    print("PASS (%s)" % mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
