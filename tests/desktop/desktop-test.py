#!/usr/bin/python3
"""The real program on a desktop: Pelmora under Xvfb with a private session bus, a fresh settings
folder, the demo disc in its discs folder and the sound going to a WAV file.

usage: desktop-test.py sni|xembed|wayland|mpris|notray|english|upgrade|realdrive|player|xembedtip|pointer|waybar PELMORA DEMO_CUE_SHEET SCREENSHOT_FOLDER

  sni:     a StatusNotifierItem host of our own reads the item's properties and calls its methods as
           a panel would: the tip and picture after start, Activate and the access key "p" to play
           (the read-out advances, the picture becomes "Play", the WAV file gets the disc's samples),
           ContextMenu and "r" for the properties dialog (a screenshot of each page), the exported
           menu read and clicked over DBusMenu as a panel that draws it does (both menus' items in
           order with their states; stop and play from it; shutdown, reboot and log-off reaching a
           mocked GNOME session manager), a second copy that ends at once, and
           "Pelmoraの終了(&X)" ending the program.
  xembed:  Debian's trayer as the tray; the icon is embedded and a click on it with xdotool opens
           the left-click menu.
  wayland: a headless sway of the test's own and the program on Qt's Wayland platform: the item
           registers, Activate maps one window that takes the keyboard (wtype types "p", which
           plays), a second Activate maps no second one, Escape closes it, and so does the loss of
           the focus; ContextMenu opens the right-click menu the same way. Skipped, with the
           reason, only where sway cannot start.
  mpris:   the StatusNotifierItem host and playerctl, a real MPRIS client: the player is listed,
           its status and metadata read, play, next and pause run, the tip and picture follow; no
           notification while a tray shows the icon. The playerctl transcript goes to
           SCREENSHOT_FOLDER/playerctl-transcript.txt.
  notray:  no tray host, and a notifications service of our own: exactly one notification.
  english: the sni row's set-up with Language=en in the settings file: the exported menu reads in
           English; screenshots of both menus, each page of the dialog and a confirmation box,
           reached with the English access keys; "&Quit Pelmora" ends the program.
  upgrade: a copy of the program in a bin/ folder of its own, whose binary is replaced while it runs
           (a new file renamed over it, as a package upgrade does); a check box changed and OK from
           its dialog land in pelmora.ini, and the new binary starts with them.
  realdrive: a CD drive at /dev/sr0 through the fake drive at the operating system's interface
           (LD_PRELOAD of PELMORA_FAKEDRIVE_LIBRARY): the drive chosen before is unplugged at start
           and the demo disc stands in; plugged in, it is taken up and its disc shown within two
           seconds; the whole disc plays bit for bit while logind's idle inhibitor is held, and
           then only status queries reach the drive; unplugged in the middle of a play, the disc
           is gone with it; plugged back, it is shown again within two seconds and plays bit for
           bit once more; the demo disc chosen in the dialog then comes in with its own three
           tracks.
  player:  one player whatever shows it, the StatusNotifierItem host beside the media controls and
           a PulseAudio server of the test's own: the disc played at start shows a playing player
           at once; the tip's title reaches the panel as plain text; the repeat items are check
           items from the start; stop and next after a pause and a sound server killed in the
           middle of a play leave the tray and PlaybackStatus together, and Play from the media
           keys plays again; the drive list opens wide enough for a long image name.
  xembedtip: trayer; the icon's window is titled with the tip, for trays that show that title.
  pointer: the Wayland row's sway with a virtual pointer of the test's own: a click on an item
           runs it and closes the menu, a click outside or on the dialog closes it.
  waybar:  sway with waybar as the panel, and the pointer: the item is in waybar's tray, its tip
           shows on hover, a click on the icon opens the program's menu and a click on Play plays.
Wherever a row looks at the tray's picture it reads PlaybackStatus too: the two must agree.
The system bus is a private one in every run. Every process is ended by its id. Screenshots go to
SCREENSHOT_FOLDER; a blank one fails the test.
"""
import os
import queue
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xharness import (Failure, MockService, Processes, StatusNotifierHost, Sway,  # noqa: E402
                      clean_environment, deadline_loop, embedded_window, start_bus, start_system_bus,
                      start_trayer, start_xvfb)

SCREEN = (1280, 1024)
# The time limits a person would notice; a sanitizer build runs several times slower.
SLOWER = float(os.environ.get("PELMORA_TIME_SCALE", "1"))
# Where the dialog's four tabs are, from its top-left corner, at 96 dpi.
TABS = ((55, 10), (167, 10), (271, 10), (364, 10))
# Leaves the program without a wait for a condition that must not come.
SKIPPED = 77

# The exported menu of the demo disc right after start (stopped, three tracks, the exit items of a
# new settings file, "Windows9xの再起動" disabled as on every NT-like system): (label, enabled,
# visible, checked) a row, "-" a line; a panel shows "_" where the caption has "&".
EXPORTED_AT_START = [
    ("再生(_P)", True, True, None), ("停止(_S)", True, True, None), ("一時停止(_U)", False, True, None),
    ("-", True, True, None),
    ("次の曲(_N)", True, True, None), ("前の曲(_V)", False, True, None),
    ("-", True, True, None),
    ("リストから選曲(_L)", True, True, None), ("シャッフル(_F)", True, True, False),
    ("-", True, True, None),
    ("リピート(_R)", True, True, False), ("全曲リピート(_A)", True, True, False),
    ("-", True, True, None),
    ("CDの取り出し(_E)", True, True, None),
    ("-", True, True, None),
    ("シャットダウン", True, True, None), ("再起動", True, True, None), ("Windows9xの再起動", False, True, None),
    ("ログオフ", True, True, None),
    ("-", True, True, None),
    ("プロパティ(_R)", True, True, None),
    ("-", True, True, None),
    ("Pelmoraの終了(_X)", True, True, None),
]


class Desktop:
    def __init__(self, procs, program, cue, shots, env):
        self.procs, self.program, self.shots, self.env = procs, program, shots, env
        discs = os.path.join(env["XDG_DATA_HOME"], "pelmora", "discs")
        os.makedirs(discs)
        base = os.path.splitext(cue)[0]
        for ext in (".cue", ".bin"):
            shutil.copy(base + ext, discs)
        self.bin = os.path.join(discs, os.path.basename(base) + ".bin")
        self.wav = os.path.join(env["HOME"], "out.wav")
        self.logs = []
        env["PELMORA_AUDIO"] = "wav:" + self.wav

    def start(self, program=None):
        # Into a file, not a pipe nobody reads: a copy that says much would block on a full pipe.
        log = os.path.join(self.shots, "pelmora-%d.log" % (len(self.logs) + 1))
        self.logs.append(log)
        with open(log, "wb") as f:
            return self.procs.start([program or self.program], env=self.env, stdout=subprocess.DEVNULL,
                                    stderr=f)

    def log_lines(self, text):
        """The lines of the last copy's standard error that hold text."""
        with open(self.logs[-1], errors="replace") as f:
            return [line for line in f if text in line]

    def write_title(self, section, title):
        """Names a disc in cdplayer.ini; the tip reads the file again at its next tick."""
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "pelmora")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "cdplayer.ini"), "w") as f:
            f.write("[%s]\ntitle=%s\n" % (section, title))

    def tell_logs(self):
        """What the program's copies wrote to standard error, for a failed run."""
        for log in self.logs:
            with open(log, errors="replace") as f:
                text = f.read()[-4000:]
            if text.strip():
                print("--- %s:\n%s" % (log, text), file=sys.stderr)

    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, check=check).stdout

    def screenshot(self, name):
        """A screenshot of the whole screen; a window just mapped may take a moment to paint, but
        one still blank after that fails."""
        path = os.path.join(self.shots, name + ".png")

        def taken():
            if "WAYLAND_DISPLAY" in self.env:
                self.run("grim", path)
            else:
                self.run("import", "-window", "root", path)
            colours = self.run("identify", "-format", "%k", path).strip()
            return colours and int(colours) >= 2

        try:
            deadline_loop("screenshot " + name, taken, timeout=5 * SLOWER, interval=0.2)
        except Failure:
            raise Failure("screenshot %s is blank" % name)
        return path

    def key(self, *keys):
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def type_keys(self, *keys):
        """Keys typed on Wayland through a virtual keyboard."""
        # WORKAROUND: a key sent right after wtype's keyboard appears comes before its keymap has
        # reached Qt, which then sees only the release.
        args = ["wtype", "-s", "300"]
        for key in keys:
            args += ["-k", key]
        self.run(*args)

    def type_until(self, key, what, done, tries=3):
        """Types the key on Wayland until done() answers true; typed again only when nothing came of
        it for a long while, since a virtual keyboard's first key can still come before its keymap."""
        for attempt in range(tries):
            self.type_keys(key)
            try:
                return deadline_loop(what, done, timeout=5 * SLOWER)
            except Failure:
                if attempt == tries - 1:
                    raise

    def visible_windows(self, name=None):
        """Ids of the mapped top-level windows of the program (or with that title)."""
        args = ["xdotool", "search", "--onlyvisible"]
        args += ["--name", name] if name else ["--class", "pelmora"]
        out = subprocess.run(args, env=self.env, capture_output=True, text=True).stdout
        return set(out.split())

    def wav_samples(self):
        """The PCM bytes the WAV file holds so far."""
        try:
            with open(self.wav, "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return b""
        at = data.find(b"data")
        return data[at + 8:] if at >= 0 else b""


def expect_exit(proc, what, timeout):
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(what + ": still running after %g s" % timeout)
    return proc.returncode


def states(rows):
    return [row[1:] for row in rows]


def row_of(rows, label):
    return next(row[1:] for row in rows if row[1] == label)


def exported_at_start(host, item, wanted):
    """The exported menu as a panel reads it at start (the disc watch may take the disc in just
    after the first tip)."""
    menu = host.menu(item)

    def read():
        menu.open()
        return states(menu.rows())

    try:
        deadline_loop("the exported menu at start", lambda: read() == wanted, timeout=2 * SLOWER)
    except Failure:
        raise Failure("the exported menu at start is %r" % read())


def tip_moves(host, item):
    """The read-out, at 00:00 now, advances: the disc plays."""
    deadline_loop("the read-out to advance",
                  lambda: re.fullmatch(r" \[1\] 00:0[1-9]", host.tooltip_title(item)))


def check_exported_menu(desk, host, item, logind, session_manager):
    """The menu a panel draws from the exported layout runs the items as the program's own menus do."""
    menu = host.menu(item)
    # Playing (from the left-click menu): Play off, Pause on, the rest as at start.
    playing = [("再生(_P)", False, True, None), ("停止(_S)", True, True, None), ("一時停止(_U)", True, True, None)]
    menu.open()
    if states(menu.rows())[:3] != playing:
        raise Failure("the exported menu does not follow the play: %r" % states(menu.rows())[:3])
    # GetProperty has its answer at once, if only an error, rather than the caller's timeout.
    if menu.get_property(menu.id_of("停止(_S)"), "label") == "org.freedesktop.DBus.Error.NoReply":
        raise Failure("the exported menu left GetProperty unanswered")
    menu.click("停止(_S)")
    deadline_loop("the Stop picture", lambda: host.shows_picture(item, "Stop"))
    deadline_loop("the read-out back at the start",
                  lambda: re.fullmatch(r" \[1\] 00:00", host.tooltip_title(item)))
    menu.open()
    if row_of(menu.rows(), "一時停止(_U)")[1] or not row_of(menu.rows(), "再生(_P)")[1]:
        raise Failure("after Stop the exported menu still shows a playing disc: %r" % states(menu.rows())[:3])
    menu.click("再生(_P)")
    tip_moves(host, item)
    deadline_loop("the Play picture", lambda: host.shows_picture(item, "Play"))
    menu.open()
    if states(menu.rows())[:3] != playing:
        raise Failure("after play from the exported menu: %r" % states(menu.rows())[:3])

    # The exit items reach the desktop's session manager (a mock on the private session bus), which
    # asks the session's programs; logind is not asked past it. The disabled item runs nothing.
    logind.clear()
    session_manager.clear()
    # One at a time: while a request waits for its answer the tray takes no other.
    asked = []
    for label, call in (("シャットダウン", ("Shutdown", [])), ("再起動", ("Reboot", [])), ("Windows9xの再起動", None)):
        menu.click(label)
        if call:
            asked.append(call)
            deadline_loop("%s at the session manager" % call[0],
                          lambda: [c for c in session_manager.calls() if c[0] in ("Shutdown", "Reboot")] == asked)
    # The program runs a click after its answer to the panel, but before it answers the next call:
    # a request that the disabled item made would be at the session manager by then.
    menu.open()
    if [c for c in session_manager.calls() if c[0] in ("Shutdown", "Reboot")] != asked:
        raise Failure("the disabled restart item reached the session manager: %r" % session_manager.calls())
    if [c for c in logind.calls() if c[0] in ("PowerOff", "Reboot")]:
        raise Failure("logind was asked past the session manager: %r" % logind.calls())


def run_sni(desk):
    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    logind = MockService(desk.procs, desk.env, desk.env["DBUS_SYSTEM_BUS_ADDRESS"], "org.freedesktop.login1",
                         "/org/freedesktop/login1", template="logind")
    session_manager = MockService(desk.procs, desk.env, desk.env["DBUS_SESSION_BUS_ADDRESS"],
                                  "org.gnome.SessionManager", "/org/gnome/SessionManager",
                                  interface="org.gnome.SessionManager", methods=[("Logout", "u", "", ""), ("Shutdown", "", "", ""),
                                                                       ("Reboot", "", "", "")])
    host.claim()
    started = time.monotonic()
    proc = desk.start()
    item = host.registration("after start")

    # Within two seconds the tip is the one of a disc without a title entry: the empty title, a
    # space, the track and the read-out.
    registered = item[2]
    deadline_loop("the tip of the demo disc",
                  lambda: re.fullmatch(r" \[1\] 00:00", host.tooltip_title(item)), timeout=10 * SLOWER)
    if time.monotonic() - registered > 2.0 * SLOWER:
        raise Failure("the tip came %.1f s after the item (%.1f s after start)"
                      % (time.monotonic() - registered, time.monotonic() - started))
    # A drive slower to answer than the program's start is taken in by the disc watch a moment
    # after it reads as ready: the picture and the menu follow within a watch tick or two.
    try:
        deadline_loop("the Stop picture", lambda: host.shows_picture(item, "Stop"), timeout=2 * SLOWER)
    except Failure:
        raise Failure("the picture is not the Stop icon")
    exported_at_start(host, item, EXPORTED_AT_START)

    # Left button: the player commands; "p" plays. A play before the engine's disc watch has taken
    # the disc in fails with the play list's index error, so first wait as a user would.
    deadline_loop("the engine to take the disc in", host.player_can_play)
    before = desk.visible_windows()
    host.call(item, "Activate", 600, 10)
    deadline_loop("the left-click menu", lambda: desk.visible_windows() - before)
    desk.screenshot("left-click-menu")
    desk.key("p")
    deadline_loop("the read-out to advance", lambda: re.fullmatch(r" \[1\] 00:0[1-9]", host.tooltip_title(item)))
    deadline_loop("the Play picture", lambda: host.shows_picture(item, "Play"))
    with open(desk.bin, "rb") as f:
        disc = f.read()
    deadline_loop("the disc's samples in the WAV file", lambda: len(desk.wav_samples()) >= 44100 * 4)
    heard = desk.wav_samples()
    if disc[:len(heard)] != heard:
        raise Failure("the WAV file does not hold the disc's samples")

    # Right button: "r" opens the properties dialog; a screenshot of each of its pages.
    before = desk.visible_windows()
    host.call(item, "ContextMenu", 600, 10)
    deadline_loop("the right-click menu", lambda: desk.visible_windows() - before)
    desk.screenshot("right-click-menu")
    desk.key("r")
    dialog = deadline_loop("the properties dialog", lambda: desk.visible_windows("Pelmoraのプロパティ"))
    window = sorted(dialog)[0]
    shots, last = [], [None]

    def page_shown(page):
        """A screenshot of the page, once two in a row are alike (it is drawn) and differ from every
        page before it."""
        pixels = desk.run("identify", "-format", "%#", desk.screenshot("dialog-page-%d" % page))
        drawn, last[0] = pixels == last[0], pixels
        if drawn and pixels not in shots:
            shots.append(pixels)
            return True
        return False

    for page, (x, y) in enumerate(TABS, start=1):
        desk.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")
        try:
            deadline_loop("page %d of the dialog" % page, lambda: page_shown(page), timeout=5 * SLOWER, interval=0.2)
        except Failure:
            raise Failure("the dialog's pages do not differ: page %d looks like one before it" % page)

    check_exported_menu(desk, host, item, logind, session_manager)

    # A second copy ends at once, quietly, and registers nothing.
    second = desk.start()
    if expect_exit(second, "a second copy", 5 * SLOWER) != 0:
        raise Failure("a second copy ended with %d" % second.returncode)
    host.caught_up()
    if not host.registrations.empty():
        raise Failure("a second copy registered an item")

    # The right-click menu's Exit ends the program within a second.
    before = desk.visible_windows()
    host.call(item, "ContextMenu", 600, 10)
    deadline_loop("the right-click menu to exit from", lambda: desk.visible_windows() - before)
    asked = time.monotonic()
    desk.key("x")
    expect_exit(proc, "Pelmora after Exit", 5 * SLOWER)
    if time.monotonic() - asked > 1.0 * SLOWER + 0.5:
        raise Failure("Exit took %.1f s" % (time.monotonic() - asked))
    deadline_loop("the item to go", lambda: not host.owner_alive(item))

    # A new copy can start; log-off from its exported menu asks the session manager and ends it.
    again = desk.start()
    item = host.registration("by a new copy")
    host.menu(item).click("ログオフ")
    deadline_loop("Logout at the session manager", lambda: ("Logout", [1]) in session_manager.calls())
    expect_exit(again, "Pelmora after log-off", 5 * SLOWER)
    host.stop()


def run_xembed(desk):
    trayer_log = os.path.join(desk.shots, "trayer.log")
    trayer = start_trayer(desk.procs, desk.env, align="right", log=trayer_log)
    # What the tray backend did, for a run that fails.
    desk.env["QT_LOGGING_RULES"] = "pelmora.tray=true"
    proc = desk.start()
    desk.logs.append(trayer_log)

    def embedded():
        return embedded_window(desk.env, "pelmora")

    try:
        deadline_loop("the icon embedded in trayer", embedded)
    except Failure:
        tree = desk.run("xwininfo", "-root", "-tree", check=False)
        raise Failure("timed out waiting for the icon embedded in trayer; the windows:\n" + tree[-3000:])
    before = desk.visible_windows()

    # The embedded window may be made anew while the tray settles: find it for every try.
    for attempt in range(5):
        icon = embedded()
        clicked = icon and subprocess.run(["xdotool", "mousemove", "--window", icon, "5", "5", "click", "1"],
                                          env=desk.env, capture_output=True).returncode == 0
        if clicked:
            try:
                deadline_loop("the left-click menu", lambda: desk.visible_windows() - before, timeout=3 * SLOWER)
                break
            except Failure:
                pass
        # The tray may be making the window anew: the next try takes it once it is there.
        deadline_loop("the icon embedded again", embedded)
    else:
        raise Failure("no left-click menu from the embedded icon")
    desk.screenshot("xembed-left-click-menu")
    desk.key("Escape")
    desk.procs.stop(proc)
    desk.procs.stop(trayer)


def run_wayland(desk, sway):
    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    host.claim()
    proc = desk.start()
    item = host.registration("on Wayland")
    deadline_loop("the tip of the demo disc",
                  lambda: re.fullmatch(r" \[1\] 00:00", host.tooltip_title(item)), timeout=10 * SLOWER)
    if sway.views(proc.pid):
        raise Failure("a window is mapped before any click: %r" % sway.views(proc.pid))
    host.menu(item)  # the panel's own menu is there too

    # Activate, with the token a panel hands over first: one window, which has the keyboard.
    host.provide_token(item, "pelmora-desktop-test")
    host.call(item, "Activate", 600, 10)
    views = deadline_loop("the left-click menu's window", lambda: sway.views(proc.pid))
    deadline_loop("the menu to have the keyboard",
                  lambda: (sway.focused() or {}).get("pid") == proc.pid, timeout=5 * SLOWER)
    # Another activation while it is open brings that same window forward and maps no other.
    windows = sway.window_events()
    host.call(item, "Activate", 600, 10)
    # The program runs a call after its answer but before it answers the next one: from this
    # answer on, a second window would be on its way to sway.
    host.prop(item, "Status")
    second = windows.new_window(proc.pid, 1.0 * SLOWER)
    windows.stop()
    if second:
        raise Failure("a second activation mapped another window: %r" % second.get("id"))
    again = sway.views(proc.pid)
    if len(views) != 1 or [v["id"] for v in again] != [views[0]["id"]]:
        raise Failure("expected the one menu window to stay, got %r and then %r"
                      % ([v["id"] for v in views], [v["id"] for v in again]))
    if not views[0].get("type") == "floating_con":
        raise Failure("the menu's window is tiled")
    desk.screenshot("wayland-left-click-menu")
    desk.type_until("p", "the menu's window to close after the choice", lambda: not sway.views(proc.pid))
    tip_moves(host, item)
    deadline_loop("the Play picture", lambda: host.shows_picture(item, "Play"))

    # Escape closes it without a choice.
    host.call(item, "Activate", 600, 10)
    deadline_loop("the menu's window again", lambda: sway.views(proc.pid))
    deadline_loop("the keyboard again", lambda: (sway.focused() or {}).get("pid") == proc.pid, timeout=5 * SLOWER)
    desk.type_until("Escape", "the menu's window to close on Escape", lambda: not sway.views(proc.pid))
    if not host.shows_picture(item, "Play"):
        raise Failure("Escape changed the player")

    # The right-click menu opens the same way; "r" opens the properties dialog.
    host.call(item, "ContextMenu", 600, 10)
    deadline_loop("the right-click menu's window", lambda: sway.views(proc.pid))
    deadline_loop("the keyboard in it", lambda: (sway.focused() or {}).get("pid") == proc.pid, timeout=5 * SLOWER)
    dialog = desk.type_until("r", "the properties dialog alone",
                             lambda: [v for v in sway.views(proc.pid) if "Pelmora" in (v.get("name") or "")
                                      and len(sway.views(proc.pid)) == 1])
    # A menu whose window loses the focus closes.
    host.call(item, "Activate", 600, 10)
    deadline_loop("the menu beside the dialog", lambda: len(sway.views(proc.pid)) == 2)
    sway.command("[con_id=%d] focus" % dialog[0]["id"])
    deadline_loop("the menu to close when the dialog takes the focus",
                  lambda: [v["id"] for v in sway.views(proc.pid)] == [dialog[0]["id"]])
    desk.procs.stop(proc)
    host.stop()


# --- The desktop's media controls: MPRIS driven by playerctl, and the word when there is no tray.

NOTIFICATIONS = "org.freedesktop.Notifications"
# How long after start the program looks for a tray before it says there is none.
NO_TRAY_DELAY = 5.0
PLAYERCTL_TIMEOUT = 20.0
# What the program logs (pelmora.mpris) once it has looked for a tray, and once the one
# notification has been shown.
TRAY_SEEN = "a tray shows the icon: no no-tray notification"
NOTIFIED = "the no-tray notification was shown"
MPRIS_LOG = "pelmora.mpris.debug=true"


class NotificationsService:
    """A notifications service of our own on the bus at address; what it is asked to show arrives
    in the queue `received` as (app name, summary, body, hints). With run_loop false it leaves
    the dispatching to a GLib loop that already runs (the tray host's)."""

    def __init__(self, address, run_loop=True):
        import dbus
        import dbus.service
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib

        DBusGMainLoop(set_as_default=True)
        self.bus = dbus.bus.BusConnection(address)
        self.received = queue.Queue()
        received = self.received

        class Service(dbus.service.Object):
            @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
            def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
                received.put((str(app), str(summary), str(body), {str(k): str(v) for k, v in hints.items()}))
                return dbus.UInt32(received.qsize())

            @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="as")
            def GetCapabilities(self):
                return ["body"]

            @dbus.service.method(NOTIFICATIONS, in_signature="", out_signature="ssss")
            def GetServerInformation(self):
                return ("pelmora-test", "pelmora", "1", "1.2")

        self.service = Service(self.bus, "/org/freedesktop/Notifications")
        self.name = dbus.service.BusName(NOTIFICATIONS, self.bus)
        self.loop = None
        if run_loop:
            self.loop = GLib.MainLoop()
            threading.Thread(target=self.loop.run, daemon=True).start()

    def caught_up(self):
        """Returns once every message that has reached this connection is handled (the GLib loop
        handles the bus's messages before it runs an idle callback)."""
        from gi.repository import GLib
        done = threading.Event()
        GLib.idle_add(lambda: done.set() or False)
        if not done.wait(20 * SLOWER):
            raise Failure("the notifications service's loop is stuck")

    def comes_within(self, seconds):
        """The next notification, as soon as it comes within seconds from now; None if none does."""
        try:
            return self.received.get(timeout=max(0.0, seconds))
        except queue.Empty:
            return None

    def stop(self):
        # The name goes while the bus is still there to take it back.
        self.name = None
        if self.loop:
            self.loop.quit()


class Playerctl:
    """playerctl on the test's bus; every command and its answer is kept for the transcript (a
    command asked again until it answers as wanted, only with its last answer)."""

    def __init__(self, desk):
        self.desk, self.transcript = desk, []

    def __call__(self, *args):
        out = subprocess.run(["playerctl"] + list(args), env=self.desk.env, capture_output=True, text=True,
                             timeout=PLAYERCTL_TIMEOUT)
        answer = (out.stdout + out.stderr).strip()
        command = "$ " + shlex.join(["playerctl"] + list(args))
        if self.transcript and self.transcript[-1].split("\n")[0] == command:
            self.transcript.pop()
        self.transcript.append(command + ("\n" + answer if answer else ""))
        return answer


def run_mpris(desk):
    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    host.claim()
    notifications = NotificationsService(desk.env["DBUS_SESSION_BUS_ADDRESS"], run_loop=False)
    desk.env["QT_LOGGING_RULES"] = MPRIS_LOG
    proc = desk.start()
    item = host.registration("after start")
    ctl = Playerctl(desk)
    player = ["--player=pelmora"]
    track = ["metadata", "--format", "{{xesam:trackNumber}} {{title}} / {{album}} / {{artist}} / {{mpris:length}}"]

    deadline_loop("the player among playerctl's", lambda: "pelmora" in ctl("--list-all").split())
    deadline_loop("the demo disc in the metadata", lambda: ctl(*player, "metadata", "xesam:title") == "A Above Middle C",
                  timeout=10 * SLOWER)
    if ctl(*player, "status") != "Stopped":
        raise Failure("the player is not stopped after start")
    ctl(*player, "metadata")
    if ctl(*player, *track) != "1 A Above Middle C / Pelmora Demo Disc / Pelmora / 10000000":
        raise Failure("the first track's metadata: " + ctl.transcript[-1])

    # Play and Next go through the menu's handlers: the tray's tip and picture follow.
    ctl(*player, "play")
    deadline_loop("Playing", lambda: ctl(*player, "status") == "Playing")
    deadline_loop("the tip to advance", lambda: re.fullmatch(r" \[1\] 00:0[1-9]", host.tooltip_title(item)))
    deadline_loop("the Play picture", lambda: host.shows_picture(item, "Play"))
    ctl(*player, "position")
    ctl(*player, "next")
    deadline_loop("the second track", lambda: ctl(*player, *track).startswith("2 Major Third / "))
    deadline_loop("the tip of the second track", lambda: re.fullmatch(r" \[2\] 00:0\d", host.tooltip_title(item)))
    ctl(*player, "pause")
    deadline_loop("Paused", lambda: ctl(*player, "status") == "Paused")
    deadline_loop("the Pause picture", lambda: host.shows_picture(item, "Pause"))

    # The tip is rebuilt once a second, so it may still show a reading from before the pause: the
    # next one shows the place where the play stands, and from then on it stays.
    def tip_at_pause():
        tip = " [2] 00:%02d" % int(float(ctl(*player, "position")))
        return host.tooltip_title(item) == tip and tip

    paused_tip = deadline_loop("the tip of the place where the play paused", tip_at_pause, timeout=5 * SLOWER)
    # Two more rebuilds of the tip still read that place. A new title for the disc in the title
    # file makes each rebuild seen: the tip takes it at its next tick.
    for title in ("Paused Once", "Paused Twice"):
        desk.write_title(DEMO_DISC_SECTION, title)

        def rebuilt():
            tip = host.tooltip_title(item)
            if tip.startswith(title + " ") and tip != title + paused_tip:
                raise Failure("the tip goes on while paused: %r after %r" % (tip, paused_tip))
            return tip == title + paused_tip

        deadline_loop("the tip rebuilt with the title %s" % title, rebuilt, timeout=5 * SLOWER)

    # With a tray there is no notification: the program has looked for a tray and seen it.
    deadline_loop("the program to look for a tray", lambda: desk.log_lines(TRAY_SEEN) or desk.log_lines(NOTIFIED),
                  timeout=(NO_TRAY_DELAY + 10) * SLOWER)
    # Whatever the program sent before its answer to a call has reached the service.
    ctl(*player, "status")
    notifications.caught_up()
    if desk.log_lines(NOTIFIED) or notifications.comes_within(0):
        raise Failure("a notification although the tray shows the icon")
    with open(os.path.join(desk.shots, "playerctl-transcript.txt"), "w") as f:
        f.write("\n".join(ctl.transcript) + "\n")
    desk.procs.stop(proc)
    notifications.stop()
    host.stop()


def run_notray(desk):
    """No tray host at all, as on stock GNOME: one notification a few seconds after start, and
    the player on the media controls all the same."""
    notifications = NotificationsService(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    desk.env["QT_LOGGING_RULES"] = MPRIS_LOG
    started = time.monotonic()
    proc = desk.start()
    ctl = Playerctl(desk)
    deadline_loop("the player among playerctl's", lambda: "pelmora" in ctl("--list-all").split())
    try:
        app, summary, body, hints = notifications.received.get(timeout=(NO_TRAY_DELAY + 10) * SLOWER)
    except queue.Empty:
        raise Failure("no notification without a tray")
    after = time.monotonic() - started
    if after < NO_TRAY_DELAY - 0.5:
        raise Failure("the notification came %.1f s after start, before a tray had time to come" % after)
    if app != "Pelmora" or "Pelmora" not in summary or "AppIndicator" not in body \
            or hints.get("desktop-entry") != "pelmora":
        raise Failure("the notification: %r" % ((app, summary, body, hints),))
    # The program looks once: its timer is stopped before it asks, and the answer is logged once
    # the service has taken the notification.
    deadline_loop("the notification's answer", lambda: desk.log_lines(NOTIFIED))
    ctl("--player=pelmora", "status")
    notifications.caught_up()
    if len(desk.log_lines(NOTIFIED)) != 1 or desk.log_lines(TRAY_SEEN) or notifications.comes_within(0):
        raise Failure("more than one notification")
    if ctl("--player=pelmora", "status") != "Stopped":
        raise Failure("the player is not on the media controls")
    desk.procs.stop(proc)
    notifications.stop()


MEDIA_MODES = {"mpris": run_mpris, "notray": run_notray}


# --- The English interface -------------------------------------------------------------------

# The exported menu at start in English: the labels of EXPORTED_AT_START, the states unchanged.
ENGLISH_LABELS = [
    "_Play", "_Stop", "Pa_use", "-", "_Next Track", "Pre_vious Track", "-", "Choose from _List", "Shu_ffle", "-",
    "_Repeat Track", "Repeat _All", "-", "_Eject",
    "-",
    "Shut Down", "Restart", "Restart Windows 9x", "Log Out", "-", "_Properties", "-", "_Quit Pelmora",
]
ENGLISH_SETTINGS = "[Interface]\nLanguage=en\n\n[RB_TabSheet]\nDialog_CheckBox=1\n"


def window_shot(desk, window, name):
    """A screenshot of one window alone, as the README shows it."""
    path = os.path.join(desk.shots, name + ".png")
    desk.run("import", "-window", window, path)
    return path


def run_english(desk):
    folder = os.path.join(desk.env["XDG_CONFIG_HOME"], "pelmora")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, os.path.basename(desk.program) + ".ini"), "w") as f:
        f.write(ENGLISH_SETTINGS)
    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    host.claim()
    proc = desk.start()
    item = host.registration("in English")
    deadline_loop("the tip of the demo disc",
                  lambda: re.fullmatch(r" \[1\] 00:00", host.tooltip_title(item)), timeout=10 * SLOWER)
    exported_at_start(host, item, [(label,) + row[1:] for label, row in zip(ENGLISH_LABELS, EXPORTED_AT_START)])

    def opened(what, method):
        before = desk.visible_windows()
        host.call(item, method, 600, 10)
        return sorted(deadline_loop(what, lambda: desk.visible_windows() - before))[0]

    menu = opened("the left-click menu", "Activate")
    desk.screenshot("english-left-click-menu")
    window_shot(desk, menu, "english-left-click-menu-window")
    desk.key("Escape")
    deadline_loop("the left-click menu to close", lambda: menu not in desk.visible_windows())

    # "&Properties" opens the dialog; Ctrl+Tab goes through its pages.
    menu = opened("the right-click menu", "ContextMenu")
    desk.screenshot("english-right-click-menu")
    window_shot(desk, menu, "english-right-click-menu-window")
    desk.key("p")
    window = sorted(deadline_loop("the dialog", lambda: desk.visible_windows("Pelmora Properties")))[0]
    desk.run("xdotool", "windowfocus", "--sync", window)
    seen = []

    def page_shown(page):
        shot = window_shot(desk, window, "english-dialog-page-%d" % page)
        pixels = desk.run("identify", "-format", "%#", shot)
        if pixels in seen:
            return False
        seen.append(pixels)
        return True

    page_shown(1)
    for page in range(2, 5):
        desk.key("ctrl+Tab")
        deadline_loop("page %d of the dialog after Ctrl+Tab" % page, lambda: page_shown(page), timeout=5 * SLOWER)
    desk.screenshot("english-dialog")

    # "Shut Down", the first item, asks first (the settings say so); Escape answers Cancel.
    opened("the right-click menu again", "ContextMenu")
    desk.key("Down", "Return")
    box = sorted(deadline_loop("the confirmation", lambda: desk.visible_windows("Warning")))[0]
    desk.screenshot("english-confirmation")
    window_shot(desk, box, "english-confirmation-window")
    desk.run("xdotool", "windowfocus", "--sync", box)
    desk.key("Escape")
    deadline_loop("the confirmation to close", lambda: box not in desk.visible_windows())

    # The same from the menu the panel draws: the panel's call is answered at once, not held until
    # the box is answered.
    answered = host.menu(item).click("Shut Down")
    if answered > 1.0 * SLOWER:
        raise Failure("the exported menu's click was answered only after %.1f s" % answered)
    box = sorted(deadline_loop("the confirmation from the exported menu",
                               lambda: desk.visible_windows("Warning")))[0]
    desk.run("xdotool", "windowfocus", "--sync", box)
    desk.key("Escape")
    deadline_loop("that confirmation to close", lambda: box not in desk.visible_windows())

    # "&Quit Pelmora" ends it.
    opened("the right-click menu to quit", "ContextMenu")
    desk.key("q")
    expect_exit(proc, "Pelmora after Quit", 5 * SLOWER)
    host.stop()


# Where the dialog's buttons, a check box of its second page and the drive box of its first page
# are, from its top-left corner.
OK_BUTTON = (103, 180)
SHUTDOWN_CHECKBOX = (80, 55)
DRIVE_BOX = (300, 53)


# ---- A real drive, plugged in late, unplugged and plugged back -----------------------------------

FAKE_SEED = 5
FAKE_SECTORS = (150, 150)  # two tracks of two seconds


def fake_disc_pcm(seed, sectors):
    """The bytes a fake disc's audio holds from lsn 0: each sample frame names its own place."""
    import array
    samples = array.array("H")
    for index in range(sectors * 588):
        samples.append(index & 0xFFFF)
        samples.append(((index >> 16) & 0x0FFF) | (seed << 12))
    if sys.byteorder != "little":
        samples.byteswap()
    return samples.tobytes()


class FakeDrive:
    """The scenario of /dev/sr0 for the fake drive, rewritten whole as a user plugs and unplugs it,
    with the drive's node in the folder that stands in for /dev."""

    def __init__(self, home):
        self.folder = os.path.join(home, "fakedrive")
        self.dev = os.path.join(self.folder, "dev")
        os.makedirs(self.dev)
        self.scenario = os.path.join(self.folder, "scenario")
        self.log = os.path.join(self.folder, "log")
        self.plug = 0
        self.write()

    def environment(self, library):
        return {"LD_PRELOAD": library, "PELMORA_FAKEDRIVE": self.scenario, "PELMORA_FAKEDRIVE_LOG": self.log,
                "PELMORA_FAKEDRIVE_DEV": self.dev}

    def write(self):
        tracks = "".join('track audio %d title "Track %d"\n' % (n, i + 1) for i, n in enumerate(FAKE_SECTORS))
        text = ("[drive /dev/sr0]\nplug %d\ntray closed\ndisc fake\ninsert 1\n\n"
                '[disc fake]\nseed %d\ntitle "Fake Disc"\nperformer "Fake Band"\n%s'
                % (self.plug, FAKE_SEED, tracks))
        with open(self.scenario + ".new", "w") as f:
            f.write(text)
        os.rename(self.scenario + ".new", self.scenario)

    def plugged(self, plugged):
        """Plugged in (a new plug each time, as the kernel makes a new device) or out."""
        node = os.path.join(self.dev, "sr0")
        self.plug = self.plug + 1 if plugged else 0
        if plugged:
            self.write()
            open(node, "w").close()
        else:
            os.unlink(node)
            self.write()

    def log_lines(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def run_realdrive(desk):
    library = os.environ.get("PELMORA_FAKEDRIVE_LIBRARY")
    if not library or not os.path.exists(library):
        raise Failure("PELMORA_FAKEDRIVE_LIBRARY names no fake drive library: %r" % library)
    drive = FakeDrive(desk.env["HOME"])
    desk.env.update(drive.environment(library))
    # Preloaded before the sanitizer's own runtime in a sanitizer build, which is as it should be.
    desk.env["ASAN_OPTIONS"] = desk.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    # /dev/sr0 was chosen, and the tip shows a disc's own title.
    settings = os.path.join(desk.env["XDG_CONFIG_HOME"], "pelmora")
    os.makedirs(settings)
    with open(os.path.join(settings, "pelmora.ini"), "w") as f:
        f.write("[CDPlayer_TabSheet]\nCDDrive=0\n[Titles]\nSources=cdtext\n")
    state = os.path.join(desk.env["HOME"], ".local", "state", "pelmora")
    os.makedirs(state)
    with open(os.path.join(state, "drive"), "w") as f:
        f.write("/dev/sr0\n0\n")

    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    logind = MockService(desk.procs, desk.env, desk.env["DBUS_SYSTEM_BUS_ADDRESS"], "org.freedesktop.login1",
                         "/org/freedesktop/login1", template="logind")
    host.claim()
    proc = desk.start()
    item = host.registration("after start")
    # Standing in for the drive that is not there: the demo disc, the one other drive.
    deadline_loop("the demo disc standing in",
                  lambda: host.tooltip_title(item) == "Pelmora Demo Disc [1] 00:00", timeout=10 * SLOWER)

    def inhibitors():
        return [tuple(str(x) for x in i[:4]) for i in logind.bus.call_blocking(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "ListInhibitors", "", (), timeout=10)]

    pcm = fake_disc_pcm(FAKE_SEED, sum(FAKE_SECTORS))
    figures = []

    def plug_in(what):
        drive.plugged(True)
        plugged = time.monotonic()
        deadline_loop(what, lambda: host.tooltip_title(item) == "Fake Disc [1] 00:00"
                      and host.shows_picture(item, "Stop"), timeout=10 * SLOWER)
        shown = time.monotonic() - plugged
        figures.append(shown)
        print("%s: %.2f s from the drive plugged in to its disc shown" % (what, shown))
        if shown > 2.0 * SLOWER:
            raise Failure("%s took %.2f s" % (what, shown))

    def play_whole_disc(heard_before):
        deadline_loop("the engine to take the disc in", host.player_can_play)
        host.menu(item).click("再生(_P)")
        deadline_loop("the Play picture", lambda: host.shows_picture(item, "Play"))
        deadline_loop("logind's idle inhibitor while it plays",
                      lambda: ("idle", "Pelmora", "Playing an audio CD", "block") in inhibitors())
        deadline_loop("the whole disc in the WAV file", lambda: len(desk.wav_samples()) >= heard_before + len(pcm),
                      timeout=30 * SLOWER)
        deadline_loop("the Stop picture at the disc's end", lambda: host.shows_picture(item, "Stop"))
        heard = desk.wav_samples()[heard_before:]
        if heard != pcm:
            first = next((i for i in range(min(len(heard), len(pcm))) if heard[i] != pcm[i]), None)
            raise Failure("the WAV file does not hold the disc bit for bit (%d bytes for %d, first difference "
                          "at byte %r)" % (len(heard), len(pcm), first))
        deadline_loop("the inhibitor given back after the play", lambda: not inhibitors(), timeout=20 * SLOWER)

    # Plugged in while the program runs: taken up as the drive chosen, its disc put in.
    plug_in("the chosen drive plugged in late")
    play_whole_disc(0)

    # A disc that sits: the drive is asked its status and nothing else.
    sat = len(drive.log_lines())
    deadline_loop("status queries while the disc sits", lambda: len(drive.log_lines()) >= sat + 8)
    calls = {" ".join(line.split()[2:4]) for line in drive.log_lines()[sat:]}
    if calls - {"ioctl CDROM_DRIVE_STATUS", "ioctl CDROM_MEDIA_CHANGED"}:
        raise Failure("a disc that sits was sent more than status queries: %r" % sorted(calls))

    # Unplugged in the middle of a play: the disc goes with it, and the tray, the menu and the media
    # controls show a player without one.
    host.menu(item).click("再生(_P)")
    deadline_loop("the Play picture", lambda: host.shows_picture(item, "Play"))
    drive.plugged(False)
    deadline_loop("the disc gone with its drive",
                  lambda: host.tooltip_title(item) == "No CD" and host.shows_picture(item, "NoCD"),
                  timeout=10 * SLOWER)
    expect_items(host.menu(item), "with the drive gone", False, False)
    if host.player_can_play():
        raise Failure("the media controls offer Play with the drive gone")
    plug_in("the drive plugged back")
    play_whole_disc(len(desk.wav_samples()))

    # Another drive chosen in the dialog: the old disc goes out with its two tracks, and the demo
    # disc comes in with its three, so that Next reaches the third.
    menu = host.menu(item)
    menu.click("プロパティ(_R)")
    dialog = deadline_loop("the properties dialog", lambda: desk.visible_windows("Pelmoraのプロパティ"))
    window = sorted(dialog)[0]
    before = desk.visible_windows()
    desk.run("xdotool", "mousemove", "--window", window, str(DRIVE_BOX[0]), str(DRIVE_BOX[1]), "click", "1")
    deadline_loop("the drive box's list", lambda: desk.visible_windows() - before)
    desk.key("End")
    desk.key("Return")
    deadline_loop("the drive box's list to close", lambda: not (desk.visible_windows() - before))
    desk.run("xdotool", "mousemove", "--window", window, str(OK_BUTTON[0]), str(OK_BUTTON[1]), "click", "1")
    deadline_loop("the dialog to close on OK", lambda: not desk.visible_windows("Pelmoraのプロパティ"))
    deadline_loop("the demo disc in its place",
                  lambda: host.tooltip_title(item) == "Pelmora Demo Disc [1] 00:00"
                  and host.shows_picture(item, "Stop"), timeout=10 * SLOWER)
    deadline_loop("the engine to take the demo disc in", host.player_can_play)
    for track in (2, 3):
        menu.click("次の曲(_N)")
        deadline_loop("Next to track %d of the demo disc" % track,
                      lambda: host.tooltip_title(item) == "Pelmora Demo Disc [%d] 00:00" % track)

    host.menu(item).click("Pelmoraの終了(_X)")
    expect_exit(proc, "Pelmora after Exit", 5 * SLOWER)
    host.stop()
    print("drive plugged in to its disc shown: %s s" % ", ".join("%.2f" % f for f in figures))


# ---- A copy whose binary is replaced while it runs ------------------------------------------------



def run_upgrade(desk):
    """A package upgrade replaces the binary of a running copy: Save from that copy's dialog still
    goes to pelmora.ini, and the new binary starts with what was saved."""
    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    host.claim()
    folder = os.path.join(desk.env["HOME"], "bin")
    os.mkdir(folder)
    program = os.path.join(folder, "pelmora")
    shutil.copy(desk.program, program)
    copy = desk.start(program)
    item = host.registration("by the copy in bin/")
    deadline_loop("the copy's tip", lambda: re.fullmatch(r" \[1\] 00:00", host.tooltip_title(item)),
                  timeout=10 * SLOWER)

    # As a package manager does: the new file written beside the old one and renamed over it.
    shutil.copy(desk.program, program + ".new")
    os.rename(program + ".new", program)
    running = os.readlink("/proc/%d/exe" % copy.pid)
    if not running.endswith(" (deleted)"):
        raise Failure("the running copy's binary was not replaced: %s" % running)

    menu = host.menu(item)
    menu.click("プロパティ(_R)")
    dialog = deadline_loop("the properties dialog", lambda: desk.visible_windows("Pelmoraのプロパティ"))
    window = sorted(dialog)[0]
    for x, y in (TABS[1], SHUTDOWN_CHECKBOX, OK_BUTTON):
        desk.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")
    deadline_loop("the dialog to close on OK", lambda: not desk.visible_windows("Pelmoraのプロパティ"))
    menu.open()
    if row_of(menu.rows(), "シャットダウン")[2]:
        raise Failure("the shutdown check box was not cleared: the item is still shown")

    settings = os.path.join(desk.env["XDG_CONFIG_HOME"], "pelmora")
    files = sorted(os.listdir(settings))
    if files != ["pelmora.ini"]:
        raise Failure("the settings folder holds %r, not pelmora.ini alone" % files)
    with open(os.path.join(settings, "pelmora.ini"), encoding="latin-1") as f:
        saved = f.read()
    if not re.search(r"^\[RB_TabSheet\][^\[]*^PowerOff_CheckBox=0$", saved, re.M):
        raise Failure("pelmora.ini does not hold the cleared check box:\n" + saved)

    menu.click("Pelmoraの終了(_X)")
    expect_exit(copy, "the copy after Exit", 5 * SLOWER)
    upgraded = desk.start(program)
    item = host.registration("by the upgraded program")
    deadline_loop("the upgraded program's tip",
                  lambda: re.fullmatch(r" \[1\] 00:00", host.tooltip_title(item)), timeout=10 * SLOWER)
    menu = host.menu(item)
    menu.open()
    if row_of(menu.rows(), "シャットダウン")[2]:
        raise Failure("the upgraded program shows the shutdown item the old one had taken off")
    desk.procs.stop(upgraded)
    host.stop()


# ---- One player everywhere: the tray, the exported menu and the media controls agree -------------

# A title that plain-text panels must show as it stands, and rich-text ones must not take apart.
DEMO_DISC_SECTION = "2600"  # the demo disc's section in cdplayer.ini
HOSTILE_TITLE = '<b>Demo</b> & <img src="x.png">'
# An image whose name is longer than the dialog's drive box was drawn for.
LONG_IMAGE = "pelmora-demo-disc-of-three-short-tones.cue"
# The dialog's drive box, from the dialog's top-left corner, and the width it was laid out with.
DRIVE_BOX = (300, 50)
DRIVE_BOX_WIDTH = 120


class PulseServer:
    """A PulseAudio server of the test's own on a socket in a folder of its own, with a null sink;
    it can be killed as a crashing sound server is, and started again on the same socket."""

    def __init__(self, procs, env):
        self.procs, self.folder = procs, tempfile.mkdtemp(prefix="pelmora-pulse-")
        self.socket = os.path.join(self.folder, "native")
        self.config = os.path.join(self.folder, "default.pa")
        with open(self.config, "w") as f:
            f.write("load-module module-null-sink sink_name=null\n"
                    "load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n" % self.socket)
        self.env = {"PATH": env.get("PATH", "/usr/bin:/bin"), "HOME": self.folder,
                    "XDG_RUNTIME_DIR": self.folder, "XDG_CONFIG_HOME": self.folder}
        env["PULSE_SERVER"] = "unix:" + self.socket
        self.proc = None
        self.start()

    def start(self):
        if shutil.which("pulseaudio") is None:
            raise Failure("pulseaudio is not installed (scripts/deps installs it)")
        self.proc = self.procs.start(["pulseaudio", "-n", "-F", self.config, "--daemonize=no",
                                      "--exit-idle-time=-1", "--disable-shm=yes", "--log-target=stderr"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline_loop("the sound server to take connections", self.answers)

    def answers(self):
        import socket
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(self.socket)
                return True
            except OSError:
                return False

    def kill(self):
        os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.procs.stop(self.proc)
        # A killed server leaves its socket behind, as a crashed one does.

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def play_pause(menu):
    """Play, then Pause, from the exported menu, each seen by the tray and the media controls."""
    host, item = menu.host, menu.item
    menu.click("再生(_P)")
    deadline_loop("the Play picture and Playing", lambda: host.shows_picture(item, "Play"))
    menu.click("一時停止(_U)")
    deadline_loop("the Pause picture and Paused", lambda: host.shows_picture(item, "Pause"))


def expect_items(menu, what, play, pause):
    """Play and Pause in the exported menu as a stopped or a playing player has them."""
    menu.open()
    rows = menu.rows()
    if row_of(rows, "再生(_P)")[1] != play or row_of(rows, "一時停止(_U)")[1] != pause:
        raise Failure("%s: Play and Pause are %r" % (what, states(rows)[:3]))


def mpris_call(host, method):
    host.bus.call_blocking("org.mpris.MediaPlayer2.pelmora", "/org/mpris/MediaPlayer2",
                           "org.mpris.MediaPlayer2.Player", method, "", (), timeout=20)


def run_player(desk):
    """One player, whatever shows it: a music disc played at start (the settings say so) shows a
    playing player at once in the tray, the exported menu and the media controls; the tip's title
    reaches the panel as plain text; the repeat items are check items from the start; stop and
    next after a pause, and a sound server that dies in the middle of a play, leave no two of them
    apart, and the next Play plays; the drive box shows a long image name whole."""
    pulse = PulseServer(desk.procs, desk.env)
    desk.env["PELMORA_AUDIO"] = "pulse"
    folder = os.path.join(desk.env["XDG_CONFIG_HOME"], "pelmora")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "pelmora.ini"), "w") as f:
        f.write("[CDPlayer_TabSheet]\nRunPlay_CheckBox=1\n")
    with open(os.path.join(folder, "cdplayer.ini"), "w") as f:
        f.write("[%s]\ntitle=%s\n" % (DEMO_DISC_SECTION, HOSTILE_TITLE))
    discs = os.path.dirname(desk.bin)
    shutil.copy(os.path.join(discs, "pelmora-demo.cue"), os.path.join(discs, LONG_IMAGE))
    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    host.claim()
    proc = desk.start()
    item = host.registration("after start")
    try:
        # Played at start: the tip's first look at the disc came before the engine's.
        deadline_loop("the disc playing by itself at start", lambda: host.shows_picture(item, "Play"),
                      timeout=10 * SLOWER)
        menu = host.menu(item)
        expect_items(menu, "as soon as it plays by itself", False, True)
        deadline_loop("the tip with the disc's title as it stands",
                      lambda: re.fullmatch(re.escape(HOSTILE_TITLE) + r" \[1\] 00:\d\d", host.tooltip_title(item)))

        # The check items are check items from the start; only their state changes.
        for label in ("シャッフル(_F)", "リピート(_R)", "全曲リピート(_A)"):
            if row_of(menu.rows(), label)[3] is not False:
                raise Failure("%s is not exported as an unchecked check item: %r" % (label, row_of(menu.rows(), label)))
        for checked in (True, False):
            menu.click("リピート(_R)")
            deadline_loop("repeat-one %s" % ("checked" if checked else "unchecked"),
                          lambda: row_of(menu.rows(), "リピート(_R)")[3] is checked)

        # Stop after a pause, Next after a pause: the tray and the media controls say the same.
        menu.click("一時停止(_U)")
        deadline_loop("the Pause picture and Paused", lambda: host.shows_picture(item, "Pause"))
        menu.click("停止(_S)")
        deadline_loop("the Stop picture and Stopped after a pause", lambda: host.shows_picture(item, "Stop"))
        play_pause(menu)
        menu.click("次の曲(_N)")
        deadline_loop("the second track", lambda: re.search(r"\[2\] ", host.tooltip_title(item)))
        if not host.shows_picture(item, "Pause"):
            raise Failure("Next after a pause left the tray and the media controls apart")
        menu.click("停止(_S)")
        deadline_loop("the Stop picture and Stopped", lambda: host.shows_picture(item, "Stop"))

        # The sound server dies in the middle of a play: a stopped player, and Play plays again once
        # the server is back, from the media keys as well.
        menu.click("再生(_P)")
        deadline_loop("the read-out to advance",
                      lambda: re.search(r"\[1\] 00:0[1-9]$", host.tooltip_title(item)))
        pulse.kill()
        deadline_loop("a stopped player once the sound server died", lambda: host.shows_picture(item, "Stop"))
        expect_items(menu, "after the sound server died", True, False)
        pulse.start()
        mpris_call(host, "Play")
        deadline_loop("the Play picture and Playing from the media keys", lambda: host.shows_picture(item, "Play"))
        expect_items(menu, "playing again", False, True)

        # The drive box: the open list is wider than the box, wide enough for the long name.
        menu.click("プロパティ(_R)")
        window = sorted(deadline_loop("the properties dialog", lambda: desk.visible_windows("Pelmoraのプロパティ")))[0]
        desk.run("xdotool", "windowfocus", "--sync", window)
        before = desk.visible_windows()
        desk.run("xdotool", "mousemove", "--window", window, str(DRIVE_BOX[0]), str(DRIVE_BOX[1]), "click", "1")
        popup = sorted(deadline_loop("the drive list", lambda: desk.visible_windows() - before))[0]
        width = int(re.search(r"Geometry: (\d+)x", desk.run("xdotool", "getwindowgeometry", popup)).group(1))
        desk.screenshot("drive-list")
        if width <= DRIVE_BOX_WIDTH:
            raise Failure("the open drive list is %d pixels wide, no wider than the box" % width)
        desk.key("Escape")
    finally:
        desk.procs.stop(proc)
        host.stop()
        pulse.remove()


def run_xembedtip(desk):
    """A tray that shows an XEmbed icon's window title as its tip (LXQt's, Plasma's xembedsniproxy)
    shows the program's tip, not its name."""
    trayer = start_trayer(desk.procs, desk.env, align="right")
    proc = desk.start()
    deadline_loop("the icon embedded in trayer", lambda: embedded_window(desk.env, "pelmora"))

    def title():
        # The embedded window may be made anew while the tray settles: found for every look.
        window = embedded_window(desk.env, "pelmora")
        out = desk.run("xprop", "-id", window, "_NET_WM_NAME", check=False) if window else ""
        match = re.search(r'= "(.*)"$', out.strip())
        return match.group(1) if match else None

    try:
        deadline_loop("the icon window titled with the tip of the demo disc", lambda: title() == " [1] 00:00",
                      timeout=10 * SLOWER)
    except Failure:
        raise Failure("the icon window's title is %r, not the tip" % title())
    desk.procs.stop(proc)
    desk.procs.stop(trayer)


def run_pointer(desk, sway):
    """On Wayland the program's menu, in its window of its own, works with the pointer as with the
    keys: a click on an item runs it and closes the menu, a click outside closes it, and a click
    on the dialog, which takes the focus, closes it too."""
    from wlpointer import VirtualPointer
    host = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    host.claim()
    proc = desk.start()
    item = host.registration("on Wayland")
    pointer = VirtualPointer(sway.display, *SCREEN)
    try:
        deadline_loop("the engine to take the disc in", host.player_can_play, timeout=10 * SLOWER)

        def open_menu(method, what):
            host.call(item, method, 600, 10)
            views = deadline_loop(what, lambda: sway.views(proc.pid))
            deadline_loop("the keyboard in " + what, lambda: (sway.focused() or {}).get("pid") == proc.pid,
                          timeout=5 * SLOWER)
            rect = [v for v in views if "Pelmora" not in (v.get("name") or "")][0]["rect"]
            # A person clicks on what they see: the items drawn, not a window still blank.
            region = "%d,%d %dx%d" % (rect["x"], rect["y"], rect["width"], rect["height"])
            shot = os.path.join(desk.shots, "pointer-menu.png")
            deadline_loop("the items of " + what + " drawn",
                          lambda: desk.run("grim", "-g", region, shot) is not None
                          and int(desk.run("identify", "-format", "%k", shot).strip() or 0) > 2)
            return rect

        # The first item is Play: the pointer goes there as a hand does, and clicks.
        menu = open_menu("Activate", "the left-click menu's window")
        for step in range(8):
            pointer.move(menu["x"] + 10 + 3 * step, menu["y"] + 4 + step, after_ms=20)
        pointer.click(menu["x"] + 40, menu["y"] + 11)
        deadline_loop("the click on Play to play", lambda: host.shows_picture(item, "Play"))
        deadline_loop("the menu's window to close after the click", lambda: not sway.views(proc.pid))

        # A click outside, on the empty desktop, closes it and changes nothing.
        open_menu("Activate", "the left-click menu's window again")
        pointer.click(20, SCREEN[1] - 20)
        deadline_loop("the menu's window to close on a click outside", lambda: not sway.views(proc.pid))
        if not host.shows_picture(item, "Play"):
            raise Failure("a click outside the menu changed the player")

        # The dialog, then the menu beside it; a click on the dialog gives it the focus back.
        open_menu("ContextMenu", "the right-click menu's window")
        desk.type_keys("r")
        dialog = deadline_loop("the properties dialog alone",
                               lambda: [v for v in sway.views(proc.pid) if "Pelmora" in (v.get("name") or "")
                                        and len(sway.views(proc.pid)) == 1])[0]["rect"]
        host.call(item, "Activate", 600, 10)
        deadline_loop("the menu beside the dialog", lambda: len(sway.views(proc.pid)) == 2)
        pointer.click(dialog["x"] + dialog["width"] - 30, dialog["y"] + dialog["height"] - 15)
        deadline_loop("the menu to close when a click gives the dialog the focus",
                      lambda: len(sway.views(proc.pid)) == 1)
    finally:
        pointer.close()
        desk.procs.stop(proc)
        host.stop()


def run_waybar(desk, sway):
    """sway with waybar as the panel, as people run it: the item registers with waybar's tray,
    waybar shows the tip on hover, and the program's own menu, opened by a click on the icon,
    takes a click on an item."""
    from wlpointer import VirtualPointer
    if shutil.which("waybar") is None:
        raise Failure("waybar is not installed (scripts/deps installs it)")
    config = os.path.join(desk.env["HOME"], "waybar.json")
    with open(config, "w") as f:
        # One module in the middle of a bar along the top: the icon sits at the bar's centre.
        f.write('{"layer": "top", "position": "top", "height": 24, "modules-center": ["tray"],'
                ' "tray": {"icon-size": 16}}')
    log = os.path.join(desk.shots, "waybar.log")
    with open(log, "w") as f:
        desk.procs.start(["waybar", "-c", config], env=desk.env, stdout=f, stderr=f)
    watcher = StatusNotifierHost(desk.env["DBUS_SESSION_BUS_ADDRESS"])
    deadline_loop("waybar's tray", lambda: watcher.bus.name_has_owner("org.kde.StatusNotifierWatcher"),
                  timeout=15 * SLOWER)
    proc = desk.start()

    def registered():
        items = watcher.bus.call_blocking("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                          watcher.dbus.PROPERTIES_IFACE, "Get", "ss",
                                          ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"))
        return [str(i) for i in items]

    entry = deadline_loop("the item in waybar's tray", registered)[0]
    name, path = entry.split("/", 1) if not entry.startswith("/") else (entry, "/StatusNotifierItem")
    item = (name, "/" + path if not path.startswith("/") else path, time.monotonic())
    deadline_loop("the tip of the demo disc", lambda: re.fullmatch(r" \[1\] 00:00", watcher.tooltip_title(item)),
                  timeout=10 * SLOWER)
    deadline_loop("the engine to take the disc in", watcher.player_can_play, timeout=10 * SLOWER)
    pointer = VirtualPointer(sway.display, *SCREEN)
    icon = (SCREEN[0] // 2, 12)
    try:
        # The pointer rests on the icon: waybar shows the tip below the bar.
        bar = os.path.join(desk.shots, "waybar-bar.png")
        region = "%d,%d 400x80" % (icon[0] - 200, 0)
        desk.run("grim", "-g", region, bar)
        quiet = desk.run("identify", "-format", "%#", bar)
        for step in range(8):
            pointer.move(icon[0] - 8 + 2 * step, icon[1] - 4 + step, after_ms=30)
        deadline_loop("waybar's tip on hover", lambda: desk.run("grim", "-g", region, bar) is not None
                      and desk.run("identify", "-format", "%#", bar) != quiet, timeout=10 * SLOWER)
        desk.screenshot("waybar-tip")
        with open(log, errors="replace") as f:
            if "markup" in f.read():
                raise Failure("waybar could not show the tip: %s" % log)

        # A click on the icon opens the program's menu; a click on Play plays and closes it.
        pointer.click(*icon)
        views = deadline_loop("the menu's window", lambda: sway.views(proc.pid), timeout=10 * SLOWER)
        rect = views[0]["rect"]
        shot = os.path.join(desk.shots, "waybar-menu.png")
        menu_region = "%d,%d %dx%d" % (rect["x"], rect["y"], rect["width"], rect["height"])
        deadline_loop("the menu's items drawn", lambda: desk.run("grim", "-g", menu_region, shot) is not None
                      and int(desk.run("identify", "-format", "%k", shot).strip() or 0) > 2)
        for step in range(8):
            pointer.move(rect["x"] + 10 + 3 * step, rect["y"] + 4 + step, after_ms=20)
        pointer.click(rect["x"] + 40, rect["y"] + 11)
        deadline_loop("the click on Play to play", lambda: watcher.shows_picture(item, "Play"))
        deadline_loop("the menu's window to close after the click", lambda: not sway.views(proc.pid))
    finally:
        pointer.close()
        desk.procs.stop(proc)
        watcher.stop()


WAYLAND_MODES = ("wayland", "pointer", "waybar")


def main():
    modes = {"sni": run_sni, "xembed": run_xembed, "wayland": run_wayland, "english": run_english,
             "upgrade": run_upgrade, "realdrive": run_realdrive, "player": run_player,
             "xembedtip": run_xembedtip, "pointer": run_pointer, "waybar": run_waybar, **MEDIA_MODES}
    if len(sys.argv) != 5 or sys.argv[1] not in modes:
        print(__doc__, file=sys.stderr)
        return 2
    mode, program, cue, shots = sys.argv[1:]
    os.makedirs(shots, exist_ok=True)
    procs = Processes()
    sway = desk = None
    with tempfile.TemporaryDirectory(prefix="pelmora-desktop-") as home:
        env = clean_environment(home)
        try:
            env["DBUS_SESSION_BUS_ADDRESS"] = start_bus(procs, env)
            env["DBUS_SYSTEM_BUS_ADDRESS"] = start_system_bus(procs, env)
            if mode in WAYLAND_MODES:
                try:
                    sway = Sway(procs, env, SCREEN)
                except Sway.Unavailable as e:
                    print("SKIP (%s): %s" % (mode, e))
                    return SKIPPED
                env.update(sway.environment())
                env.update({"QT_QPA_PLATFORM": "wayland", "XDG_SESSION_TYPE": "wayland"})
            else:
                env["DISPLAY"] = start_xvfb(procs, env, SCREEN)
            desk = Desktop(procs, os.path.abspath(program), cue, shots, env)
            if mode in WAYLAND_MODES:
                modes[mode](desk, sway)
            else:
                modes[mode](desk)
        except Failure as e:
            print("FAIL (%s): %s" % (mode, e), file=sys.stderr)
            if desk:
                desk.tell_logs()
            return 1
        finally:
            procs.stop_all()
            if sway:
                sway.remove()
    print("PASS (%s)" % mode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
