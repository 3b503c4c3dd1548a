"""Pieces shared by the tests that run Pelmora against a real display server, bus and tray host.

Every process started through Processes is ended by its id; Xvfb finds a free display itself; the
session bus (and the system bus, when a test needs one) is a private dbus-daemon. A
StatusNotifierWatcher (with a host registered) of our own stands in for a panel, and reads the
item's exported menu as a panel's DBusMenu client does. Wayland runs are served by a headless sway.
"""
import glob
import json
import os
import pwd
import queue
import re
import secrets
import select
import signal
import subprocess
import sys
import threading
import time

TIMEOUT = 20.0  # seconds for any one condition
PICTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "icons")
_references = {}


def reference_picture(name):
    """The 16-pixel picture of that name as RGBA bytes, from the program's own pixel art."""
    if name not in _references:
        out = subprocess.run(["convert", os.path.join(PICTURES, name + ".xpm"), "-depth", "8", "rgba:-"],
                             capture_output=True, check=True).stdout
        if len(out) != 16 * 16 * 4:
            raise Failure("cannot read the picture " + name)
        _references[name] = out
    return _references[name]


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


def start_xvfb(procs, env, size=(800, 600)):
    """An X server of the run's own; sets env's XAUTHORITY to the cookie its clients need.

    Display numbers are reused as other runs' servers come and go, so a client of another run that
    still names an old number could reach this server, and make it reset when it leaves (refusing
    connections meanwhile). Without the cookie it is turned away."""
    auth = os.path.join(env.get("XDG_RUNTIME_DIR") or env["HOME"], "xauthority")
    cookie = secrets.token_hex(16)
    # The server takes every cookie of its file, whichever display it is written for.
    subprocess.run(["xauth", "-q", "-f", auth, "add", ":0", ".", cookie], check=True, capture_output=True)
    env["XAUTHORITY"] = auth
    read_end, write_end = os.pipe()
    proc = procs.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % size,
                        "-nolisten", "tcp", "-noreset", "-auth", auth],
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
    subprocess.run(["xauth", "-q", "-f", auth, "add", ":" + number, ".", cookie], check=True,
                   capture_output=True)
    # The number is told once the sockets are made, before the server is set up: the first client
    # is one of ours that may fail and try again, not the program under test.
    deadline_loop("Xvfb to take a client", lambda: subprocess.run(
        ["xdpyinfo", "-display", ":" + number], env=env, capture_output=True).returncode == 0, timeout=15)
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




ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MPRIS_NAME = "org.mpris.MediaPlayer2.pelmora"
MPRIS_PATH = "/org/mpris/MediaPlayer2"
MPRIS_PLAYER = "org.mpris.MediaPlayer2.Player"
# What the media controls must say beside each tray picture.
STATUS_OF_PICTURE = {"Play": "Playing", "Pause": "Paused", "Stop": "Stopped", "NoCD": "Stopped"}
WATCHER_NAME = "org.kde.StatusNotifierWatcher"

WATCHER_XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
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


class StatusNotifierHost:
    """A StatusNotifierWatcher with a host registered, on the bus at address.

    Registrations arrive in the queue `registrations` as (bus name, object path, monotonic time).
    Qt reads IsStatusNotifierHostRegistered through introspection, so the properties are listed
    there too (dbus-python lists methods and signals only).

    reads_items: answers every signal of an item as Plasma's panel does, with one GetAll of the
    item's properties (its tip and its pictures among them), signals that come together answered
    once; `fetches` counts them."""

    # Signals a panel redraws an item for; Plasma gathers those within 10 ms into one read.
    REDRAW_SIGNALS = ("NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip", "NewStatus")
    GATHER_MS = 10

    def __init__(self, address, reads_items=False):
        import dbus
        import dbus.service
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib

        dbus.mainloop.glib.threads_init()
        DBusGMainLoop(set_as_default=True)
        self.dbus = dbus
        self.bus = dbus.bus.BusConnection(address)
        self.registrations = queue.Queue()
        self.changes = queue.Queue()
        self.items = []
        host = self

        class Watcher(dbus.service.Object):
            @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="", sender_keyword="sender")
            def RegisterStatusNotifierItem(self, service, sender=None):
                name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
                host.items.append(str(name) + str(path))
                host.registrations.put((str(name), str(path), time.monotonic()))
                self.StatusNotifierItemRegistered(name + path)

            @dbus.service.method(WATCHER_NAME, in_signature="s", out_signature="")
            def RegisterStatusNotifierHost(self, service):
                pass

            @dbus.service.signal(WATCHER_NAME, signature="s")
            def StatusNotifierItemRegistered(self, item):
                pass

            @dbus.service.signal(WATCHER_NAME, signature="")
            def StatusNotifierHostRegistered(self):
                pass

            @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
            def Introspect(self):
                return WATCHER_XML

            @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
            def Get(self, interface, name):
                return self.GetAll(interface)[name]

            @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
            def GetAll(self, interface):
                return {"RegisteredStatusNotifierItems": dbus.Array(host.items, signature="s"),
                        "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                        "ProtocolVersion": dbus.Int32(0)}

        self.glib = GLib
        self.loop = GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()
        self.watcher = Watcher(self.bus, "/StatusNotifierWatcher")
        for signal_name in ("NewToolTip", "NewIcon"):
            self.bus.add_signal_receiver(lambda *args, s=signal_name: self.changes.put(s),
                                         signal_name=signal_name, dbus_interface=ITEM_INTERFACE)
        self.fetches = 0
        self._pending_reads = set()
        if reads_items:
            for signal_name in self.REDRAW_SIGNALS:
                self.bus.add_signal_receiver(self._redraw, signal_name=signal_name, dbus_interface=ITEM_INTERFACE,
                                             sender_keyword="sender", path_keyword="path")
        self.name = None
        self.last_mismatch = None

    def caught_up(self):
        """Returns once every message that has reached this connection is handled: the signals and
        registrations sent before the answer to any call made so far are in their queues.

        The bus's messages are handled on the loop's thread before it runs an idle callback."""
        done = threading.Event()
        self.glib.idle_add(lambda: done.set() or False)
        if not done.wait(TIMEOUT):
            raise Failure("the tray host's loop is stuck")

    # On the GLib loop's thread, as signals arrive.
    def _redraw(self, *args, sender=None, path=None):
        key = (str(sender), str(path))
        if key in self._pending_reads:
            return
        self._pending_reads.add(key)
        self.glib.timeout_add(self.GATHER_MS, self._read_item, key)

    def _read_item(self, key):
        self._pending_reads.discard(key)

        def done(*answer):
            self.fetches += 1
        self.bus.call_async(key[0], key[1], self.dbus.PROPERTIES_IFACE, "GetAll", "s", (ITEM_INTERFACE,),
                            reply_handler=done, error_handler=lambda e: None)
        return False

    def claim(self):
        """Takes the watcher's well-known name: from now on items register here."""
        self.name = self.dbus.service.BusName(WATCHER_NAME, self.bus)

    def release(self):
        self.bus.release_name(WATCHER_NAME)
        self.name = None

    def registration(self, what, timeout=TIMEOUT):
        try:
            return self.registrations.get(timeout=timeout)
        except queue.Empty:
            raise Failure("no item registered " + what)

    def prop(self, item, name):
        return self.bus.call_blocking(item[0], item[1], self.dbus.PROPERTIES_IFACE, "Get", "ss",
                                      (ITEM_INTERFACE, name), timeout=TIMEOUT)

    def player_can_play(self):
        """Whether the player's media interface offers Play: only once its engine's disc watch has
        taken the disc in (a moment after the first tip), which is when a play can succeed."""
        try:
            return bool(self.bus.call_blocking("org.mpris.MediaPlayer2.pelmora", "/org/mpris/MediaPlayer2",
                                               self.dbus.PROPERTIES_IFACE, "Get", "ss",
                                               ("org.mpris.MediaPlayer2.Player", "CanPlay"), timeout=TIMEOUT))
        except self.dbus.exceptions.DBusException:
            return False

    def tooltip_title(self, item):
        return str(self.prop(item, "ToolTip")[2])

    def pixmap(self, item):
        """The item's largest picture as (width, height, ARGB bytes), or None."""
        pixmaps = self.prop(item, "IconPixmap")
        if not pixmaps:
            return None
        width, height, data = max(pixmaps, key=lambda p: int(p[0]))
        return int(width), int(height), bytes(data)

    def shows_picture(self, item, name):
        """Whether the item's 16-pixel picture is the named one (colour compared where opaque), and
        the player's media controls say the same of it: every panel, widget and key sees one player.
        A picture beside another PlaybackStatus is said on standard error and counts as not shown."""
        wanted = reference_picture(name)
        for width, height, argb in self.prop(item, "IconPixmap"):
            if int(width) != 16 or int(height) != 16:
                continue
            argb = bytes(argb)
            for i in range(256):
                a, r, g, b = argb[4 * i:4 * i + 4]
                wr, wg, wb, wa = wanted[4 * i:4 * i + 4]
                if (a > 127) != (wa > 127) or (a > 127 and (r, g, b) != (wr, wg, wb)):
                    return False
            status = self.playback_status()
            if status is not None and status != STATUS_OF_PICTURE[name]:
                said = "the %s picture beside PlaybackStatus %s" % (name, status)
                if said != self.last_mismatch:
                    print(said, file=sys.stderr)
                    self.last_mismatch = said
                return False
            return True
        return False

    def playback_status(self):
        """The player's PlaybackStatus on its media controls, None where it serves none."""
        try:
            return str(self.bus.call_blocking(MPRIS_NAME, MPRIS_PATH, self.dbus.PROPERTIES_IFACE, "Get", "ss",
                                              (MPRIS_PLAYER, "PlaybackStatus"), timeout=TIMEOUT))
        except self.dbus.exceptions.DBusException:
            return None

    def first_pixel(self, item):
        picture = self.pixmap(item)
        return tuple(picture[2][:4]) if picture else None

    def call(self, item, method, x=10, y=10):
        self.bus.call_blocking(item[0], item[1], ITEM_INTERFACE, method, "ii", (x, y), timeout=TIMEOUT)

    def provide_token(self, item, token):
        """What a Wayland panel sends before Activate: an xdg-activation token for the window."""
        self.bus.call_blocking(item[0], item[1], ITEM_INTERFACE, "ProvideXdgActivationToken", "s",
                               (token,), timeout=TIMEOUT)

    def menu(self, item):
        return MenuClient(self, item)

    def owner_alive(self, item):
        return bool(self.bus.name_has_owner(item[0]))

    def stop(self):
        self.loop.quit()


MENU_INTERFACE = "com.canonical.dbusmenu"


class MenuClient:
    """The item's exported menu, read and clicked as a panel does over DBusMenu."""

    def __init__(self, host, item):
        self.host, self.item = host, item
        self.path = str(host.prop(item, "Menu"))
        if self.path in ("", "/NO_DBUSMENU"):
            raise Failure("the item exports no menu (Menu=%s)" % self.path)

    def _call(self, method, signature, args):
        return self.host.bus.call_blocking(self.item[0], self.path, MENU_INTERFACE, method, signature,
                                           args, timeout=TIMEOUT)

    def open(self):
        """AboutToShow on the top of the menu, as a panel calls before drawing it."""
        self._call("AboutToShow", "i", (0,))

    def rows(self):
        """The top level of the layout: one (id, label, enabled, visible, checked) a row, label
        "-" for a separator and checked None for an item that shows no check mark."""
        _revision, (_id, _props, children) = self._call("GetLayout", "iias", (0, -1, []))
        rows = []
        for child in children:
            child_id, props, _ = child
            props = {str(k): v for k, v in props.items()}
            label = "-" if props.get("type") == "separator" else str(props.get("label", ""))
            checked = None
            if props.get("toggle-type") in ("checkmark", "radio"):
                checked = int(props.get("toggle-state", 0)) == 1
            rows.append((int(child_id), label, bool(props.get("enabled", True)),
                         bool(props.get("visible", True)), checked))
        return rows

    def id_of(self, label):
        ids = [row[0] for row in self.rows() if row[1] == label]
        if len(ids) != 1:
            raise Failure("no single item %r in the exported menu" % label)
        return ids[0]

    def get_property(self, item_id, name, timeout=10):
        """GetProperty of one item: its value, or the name of the D-Bus error it is answered with
        ("org.freedesktop.DBus.Error.NoReply" when none comes within the timeout)."""
        try:
            return self.host.bus.call_blocking(self.item[0], self.path, MENU_INTERFACE, "GetProperty", "is",
                                               (item_id, name), timeout=timeout)
        except self.host.dbus.exceptions.DBusException as error:
            return error.get_dbus_name()

    def click(self, label):
        """AboutToShow, then the click event on the item, as a panel sends them; the seconds the
        event took to be answered."""
        self.open()
        item = self.id_of(label)
        sent = time.monotonic()
        self._call("Event", "isvu", (item, "clicked", self.host.dbus.Int32(0, variant_level=1), 0))
        return time.monotonic() - sent


def start_system_bus(procs, env):
    """A private bus standing in for the system bus; the program must never reach the real one."""
    return start_bus(procs, env)


class MockService:
    """A python3-dbusmock service (its logind template, or a bare object with methods) on a
    private bus; calls() lists the methods called on it with their arguments."""

    def __init__(self, procs, env, address, name, path, template=None, interface=None, methods=()):
        import dbus
        self.dbus = dbus
        self.bus = dbus.bus.BusConnection(address)
        self.name, self.path = name, path
        args = ["/usr/bin/python3", "-m", "dbusmock"]
        args += ["--template", template] if template else [name, path, interface]
        system = template == "logind"
        if not system:
            args.insert(3, "--session")
        mock_env = dict(env)
        mock_env["DBUS_SYSTEM_BUS_ADDRESS" if system else "DBUS_SESSION_BUS_ADDRESS"] = address
        procs.start(args, env=mock_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline_loop("the mocked " + name, lambda: self.bus.name_has_owner(name))
        for method, in_sig, out_sig, code in methods:
            self._mock("AddMethod", "sssss", (interface, method, in_sig, out_sig, code))

    def _mock(self, method, signature, args):
        return self.bus.call_blocking(self.name, self.path, "org.freedesktop.DBus.Mock", method, signature,
                                      args, timeout=TIMEOUT)

    def calls(self):
        return [(str(call[1]), [a for a in call[2]]) for call in self._mock("GetCalls", "", ())]

    def clear(self):
        self._mock("ClearCalls", "", ())


class Sway:
    """A headless sway of our own: its Wayland socket and its IPC socket, both as absolute paths.

    sway refuses to run as root, so under root it runs as the user nobody in a folder of its own.
    Raises Unavailable when the compositor cannot start here."""

    class Unavailable(Exception):
        pass

    def __init__(self, procs, env, size=(1280, 1024)):
        import tempfile
        self.folder = tempfile.mkdtemp(prefix="pelmora-sway-")
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        config = os.path.join(self.folder, "config")
        with open(config, "w") as f:
            f.write("xwayland disable\noutput HEADLESS-1 resolution %dx%d\n" % size)
        prefix = []
        if os.getuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for path in (self.folder, runtime, config):
                os.chown(path, nobody.pw_uid, nobody.pw_gid)
            os.chmod(self.folder, 0o755)
            prefix = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        sway_env = {"PATH": env.get("PATH", "/usr/bin:/bin"), "HOME": self.folder, "XDG_RUNTIME_DIR": runtime,
                    "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.log = os.path.join(self.folder, "sway.log")
        with open(self.log, "w") as log:
            self.proc = procs.start(prefix + ["sway", "-c", config], env=sway_env, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=log)

        def sockets():
            if self.proc.poll() is not None:
                return "ended"
            display = [p for p in glob.glob(os.path.join(runtime, "wayland-*")) if not p.endswith(".lock")]
            ipc = glob.glob(os.path.join(runtime, "sway-ipc.*.sock"))
            return display and ipc and (display[0], ipc[0])

        try:
            found = deadline_loop("sway's sockets", sockets, timeout=15)
        except Failure:
            found = "no sockets within 15 s"
        if not isinstance(found, tuple):
            with open(self.log, errors="replace") as f:
                said = f.read().strip().splitlines()[-3:]
            raise Sway.Unavailable("sway could not start (%s): %s" % (found, " / ".join(said)))
        self.display, self.ipc = found

    def environment(self):
        return {"WAYLAND_DISPLAY": self.display, "SWAYSOCK": self.ipc}

    def views(self, pid):
        """The mapped windows of the process with that id, as sway holds them."""
        out = subprocess.run(["swaymsg", "-s", self.ipc, "-r", "-t", "get_tree"], capture_output=True,
                             text=True).stdout
        if not out:
            return []
        found = []

        def walk(node):
            if node.get("pid") == pid and node.get("visible", True):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(json.loads(out))
        return found

    def command(self, command):
        subprocess.run(["swaymsg", "-s", self.ipc, command], capture_output=True, check=True)

    def window_events(self):
        """sway's window events from now on (see SwayWindowEvents)."""
        return SwayWindowEvents(self.ipc)

    def focused(self):
        out = subprocess.run(["swaymsg", "-s", self.ipc, "-r", "-t", "get_tree"], capture_output=True,
                             text=True).stdout
        stack = [json.loads(out)] if out else []
        while stack:
            node = stack.pop()
            if node.get("focused"):
                return node
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return None

    def remove(self):
        import shutil
        shutil.rmtree(self.folder, ignore_errors=True)


class SwayWindowEvents:
    """A subscription to sway's window events over its IPC socket, in force once made: new_window
    waits for a window of a process to be mapped."""

    MAGIC = b"i3-ipc"
    SUBSCRIBE = 2

    def __init__(self, ipc):
        import socket
        import struct
        self.struct = struct
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(TIMEOUT)
        self.socket.connect(ipc)
        payload = b'["window"]'
        self.socket.sendall(self.MAGIC + struct.pack("=II", len(payload), self.SUBSCRIBE) + payload)
        kind, answer = self._message()
        if kind != self.SUBSCRIBE or not answer.get("success"):
            raise Failure("cannot watch sway's windows: %r" % answer)

    def _exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.socket.recv(size - len(data))
            if not chunk:
                raise Failure("sway closed its IPC socket")
            data += chunk
        return data

    def _message(self):
        header = self._exactly(len(self.MAGIC) + 8)
        size, kind = self.struct.unpack("=II", header[len(self.MAGIC):])
        return kind, json.loads(self._exactly(size))

    def new_window(self, pid, timeout):
        """The first window of the process sway maps within timeout seconds from now, or None."""
        import socket
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.socket.settimeout(left)
            try:
                _kind, event = self._message()
            except socket.timeout:
                return None
            if event.get("change") == "new" and (event.get("container") or {}).get("pid") == pid:
                return event["container"]

    def stop(self):
        self.socket.close()


def start_trayer(procs, env, align="left", log=None):
    """Debian's trayer, an XEmbed tray, along the top edge of the screen; what it says goes to the
    file log, if given."""
    with open(log or os.devnull, "wb") as errors:
        return procs.start(["trayer", "--edge", "top", "--align", align, "--widthtype", "request",
                            "--height", "24", "--SetDockType", "false", "--SetPartialStrut", "false",
                            "--transparent", "false"],
                           env=env, stdout=subprocess.DEVNULL, stderr=errors)


def embedded_window(env, wm_class):
    """The id of the window of that class embedded in trayer's panel, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                          text=True).stdout
    depth_of_panel = None
    for line in tree.splitlines():
        depth = len(line) - len(line.lstrip())
        if '("panel" "trayer")' in line:
            depth_of_panel = depth
        elif depth_of_panel is not None and depth <= depth_of_panel:
            depth_of_panel = None
        elif depth_of_panel is not None and '"%s")' % wm_class in line:
            match = re.search(r"(0x[0-9a-f]+) .* (\d+)x(\d+)\+", line)
            if match and int(match.group(2)) > 1:
                return match.group(1)
    return None


def clean_environment(home):
    """The environment of a run: nothing of the desktop the tests were started from."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                        "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    # WORKAROUND: with strict_string_checks ASan's strndup interceptor reads the whole source
    # string, and libxkbcommon-x11 (xkb_x11_keymap_new_from_device) strndup()s atom names from
    # X replies that have no terminating zero; a false report inside the system library.
    # Qt's libraries have no frame pointers, so a leak inside them is traced (and matched by
    # tests/lsan.supp) only with the slow unwinder.
    asan = env.get("ASAN_OPTIONS", "").replace("strict_string_checks=1", "strict_string_checks=0")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "fast_unwind_on_malloc=0"
    env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_RUNTIME_DIR": runtime, "QT_QPA_PLATFORM": "xcb",
                "NO_AT_BRIDGE": "1"})
    return env
