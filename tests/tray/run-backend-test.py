#!/usr/bin/python3
"""Runs TrayBackendTest against a real tray host in a private X server and session bus.

usage: run-backend-test.py xembed|sni PROGRAM

Each run starts its own Xvfb (on a display number Xvfb finds free), its own dbus-daemon and its
own host, and ends every one of them by process id, also when a check fails. The program starts
before any host runs, so it must say so once on standard error and show the icon when the host
comes; the host is then restarted and the icon must come back and take changes without error.
  xembed: Debian's trayer; the icon window must be embedded in it, show the picture, and turn
          left and right clicks (xdotool) into the callback codes 513/514 and 516/517.
  sni:    a StatusNotifierWatcher and host of our own on the bus; the item's ToolTip and
          IconPixmap must follow the program's changes, and Activate and ContextMenu must turn
          into the same callback codes.
"""
import os
import queue
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

TIMEOUT = 20.0  # seconds for any one condition


class Failure(Exception):
    pass


def deadline_loop(what, probe, timeout=TIMEOUT, interval=0.05):
    """Calls probe until it answers something true; fails with what after timeout."""
    end = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


class Processes:
    """Every process this run starts, ended by its id in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, args, **kwargs):
        try:
            proc = subprocess.Popen(args, **kwargs)
        except OSError as e:
            raise Failure("cannot start %s: %s" % (args[0], e))
        self.started.append(proc)
        return proc

    def stop(self, proc):
        if proc.poll() is None:
            try:
                os.kill(proc.pid, signal.SIGTERM)
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
            except ProcessLookupError:
                pass
        if proc in self.started:
            self.started.remove(proc)

    def stop_all(self):
        for proc in reversed(list(self.started)):
            self.stop(proc)


def read_line_from(fd, what, timeout=TIMEOUT):
    data = b""
    end = time.monotonic() + timeout
    while not data.endswith(b"\n"):
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise Failure(what)
        chunk = os.read(fd, 256)
        if not chunk:
            raise Failure(what)
        data += chunk
    return data.decode().strip()


def start_xvfb(procs, env):
    read_end, write_end = os.pipe()
    proc = procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
                        "-nolisten", "tcp"],
                       pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, env=env)
    os.close(write_end)
    try:
        number = read_line_from(read_end, "Xvfb did not report a display", timeout=15)
    except Failure:
        proc.poll()
        error = proc.stderr.read1(4000).decode(errors="replace") if proc.returncode is not None else ""
        raise Failure("Xvfb could not start: " + (error.strip() or "no display within 15 s"))
    finally:
        os.close(read_end)
    return ":" + number


def start_bus(procs, env):
    read_end, write_end = os.pipe()
    procs.start(["dbus-daemon", "--session", "--nofork", "--nosyslog",
                 "--print-address=%d" % write_end],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    try:
        return read_line_from(read_end, "dbus-daemon did not report its address")
    finally:
        os.close(read_end)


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
        down, up = {"left": (513, 514), "right": (516, 517)}[button]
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


# ---- XEmbed ----

def embedded_icon(env):
    """The id of the program's window embedded in trayer's panel, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                          text=True).stdout
    depth_of_panel = None
    for line in tree.splitlines():
        depth = len(line) - len(line.lstrip())
        if '("panel" "trayer")' in line:
            depth_of_panel = depth
        elif depth_of_panel is not None and depth <= depth_of_panel:
            depth_of_panel = None
        elif depth_of_panel is not None and '("TrayBackendTest" "TrayBackendTest")' in line:
            match = re.search(r"(0x[0-9a-f]+) .* (\d+)x(\d+)\+", line)
            if match and int(match.group(2)) > 1:
                return match.group(1)
    return None


def centre_colour(env, window):
    """The colour of the window's centre pixel as (r, g, b) in 0..255."""
    out = subprocess.run(["import", "-window", window, "-gravity", "center", "-crop", "1x1+0+0",
                          "-depth", "8", "txt:-"], env=env, capture_output=True, text=True).stdout
    match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1] if out else "")
    return tuple(int(v) for v in match.groups()) if match else None


def start_trayer(procs, env):
    return procs.start(["trayer", "--edge", "top", "--align", "left", "--widthtype", "request",
                        "--height", "24", "--SetDockType", "false", "--SetPartialStrut", "false",
                        "--transparent", "false"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def click(env, window, button):
    subprocess.run(["xdotool", "mousemove", "--window", window, "5", "5", "click", str(button)],
                   env=env, check=True)


def run_xembed(procs, program, env):
    client = Client(procs, program, env)
    client.expect("ready")
    client.expect_no_host_notice()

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

def run_sni(procs, program, env):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    dbus.mainloop.glib.threads_init()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
    registrations = queue.Queue()
    changes = queue.Queue()
    WATCHER = "org.kde.StatusNotifierWatcher"
    ITEM = "org.kde.StatusNotifierItem"

    class Watcher(dbus.service.Object):
        def __init__(self):
            super().__init__(bus, "/StatusNotifierWatcher")
            self.items = []

        @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            self.items.append(name + path)
            registrations.put((str(name), str(path)))
            self.StatusNotifierItemRegistered(name + path)

        @dbus.service.method(WATCHER, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, item):
            pass

        @dbus.service.signal(WATCHER, signature="")
        def StatusNotifierHostRegistered(self):
            pass

        # Qt reads IsStatusNotifierHostRegistered through introspection, so the properties must
        # be listed there (dbus-python lists methods and signals only).
        @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
        def Introspect(self):
            return WATCHER_XML

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            return self.GetAll(interface)[name]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                    "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                    "ProtocolVersion": dbus.Int32(0)}

    WATCHER_XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get">
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""

    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    watcher = Watcher()
    for signal_name in ("NewToolTip", "NewIcon"):
        bus.add_signal_receiver(lambda *args, s=signal_name: changes.put(s),
                                signal_name=signal_name, dbus_interface=ITEM)

    def registration(what):
        try:
            return registrations.get(timeout=TIMEOUT)
        except queue.Empty:
            raise Failure("no item registered " + what)

    def prop(item, name):
        return bus.call_blocking(item[0], item[1], dbus.PROPERTIES_IFACE, "Get", "ss",
                                 (ITEM, name), timeout=TIMEOUT)

    def tooltip_title(item):
        return str(prop(item, "ToolTip")[2])

    def first_pixel(item):
        pixmaps = prop(item, "IconPixmap")
        if not pixmaps:
            return None
        width, height, data = pixmaps[0]
        return tuple(int(b) for b in bytes(data[:4]))  # ARGB, network order

    def call(item, method):
        bus.call_blocking(item[0], item[1], ITEM, method, "ii", (10, 10), timeout=TIMEOUT)

    client = Client(procs, program, env)
    client.expect("ready")
    client.expect_no_host_notice()

    name = dbus.service.BusName(WATCHER, bus)
    item = registration("after the watcher started")
    deadline_loop("the tip Pelmora", lambda: tooltip_title(item) == "Pelmora")
    deadline_loop("the red picture", lambda: first_pixel(item) == (255, 255, 0, 0))
    client.send("tip 1 02:03")
    deadline_loop("the new tip", lambda: tooltip_title(item) == "1 02:03")
    client.send("icon blue")
    deadline_loop("the blue picture", lambda: first_pixel(item) == (255, 0, 0, 255))
    if changes.empty():
        raise Failure("the item signalled no change of tip or picture")
    call(item, "Activate")
    client.expect_click("left")
    call(item, "ContextMenu")
    client.expect_click("right")

    # The watcher goes and comes back: the item registers again and changes still go through.
    bus.release_name(WATCHER)
    del name
    name = dbus.service.BusName(WATCHER, bus)
    item = registration("after the watcher restarted")
    client.send("tip after the restart")
    deadline_loop("the tip after the restart", lambda: tooltip_title(item) == "after the restart")
    call(item, "Activate")
    client.expect_click("left")
    client.quit()
    loop.quit()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("xembed", "sni"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, program = sys.argv[1], sys.argv[2]
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="pelmora-tray-") as home:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                            "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
        runtime = os.path.join(home, "runtime")
        os.mkdir(runtime, 0o700)
        # WORKAROUND: with strict_string_checks ASan's strndup interceptor reads the whole source
        # string, and libxkbcommon-x11 (xkb_x11_keymap_new_from_device) strndup()s atom names from
        # X replies that have no terminating zero; a false report inside the system library.
        # Qt's libraries have no frame pointers, so a leak inside them is traced (and matched by
        # tests/lsan.supp) only with the slow unwinder.
        asan = env.get("ASAN_OPTIONS", "").replace("strict_string_checks=1", "strict_string_checks=0")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "fast_unwind_on_malloc=0"
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                    "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "xcb",
                    "NO_AT_BRIDGE": "1"})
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
