#!/usr/bin/python3
"""Private buses and mocked services for the exit-service tests.

Starts two dbus-daemons of its own (one standing in for the system bus, one for the session bus)
in a fresh temporary folder, prints their addresses as one JSON line, then answers one JSON
request per line on stdin with one JSON line on stdout. Every process it starts it ends by
process id: a mock on "stop" or "reset", everything on "quit" or at the end of its input.

A monitor on each bus records every method call made to a service there, whether or not anything
owns the name it was sent to; calls to the bus daemon, the mocks' own set-up and the test's clock
are left out.

The test process owns CLOCK_NAME on the session bus: a mocked method given "clock" steps first
calls its Advance(u ms) once per step, each waiting for the test's answer, so that it answers
after that much time on the test's clock while the test goes on handling its events.

Requests ("key" names a mocked service; a method is {"name", "in", "out", "code", "clock"}, the
last two optional):
  {"op": "logind", "parameters": {...}}            logind template on the system bus (key "logind")
  {"op": "session", "id": "c1"}                    a logind session of the current user
  {"op": "mock", "key": k, "bus": "system"|"session", "name": n, "path": p, "interface": i,
   "methods": [method, ...]}
  {"op": "method", "key": k, "path": p, "interface": i, "method": method}
  {"op": "calls", "bus": "system"|"session"}       -> [[destination, path, interface, member,
                                                       [args...]], ...] in the order the bus
                                                       received them since the last reset
  {"op": "call", "key": k, "path": p, "interface": i, "method": m, "args": [...]}
                                                   -> what the mocked method answers
  {"op": "emit", "key": k, "path": p, "interface": i, "name": n, "signature": s, "args": [...]}
                                                   a signal from the mocked object
  {"op": "stop", "key": k}, {"op": "reset"}, {"op": "quit"}
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import dbus
import dbusmock
import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
BUS_DAEMON = 'org.freedesktop.DBus'
CLOCK_NAME = 'org.pelmora.TestClock'
HERE = os.path.dirname(os.path.abspath(__file__))
UNRECORDED_INTERFACES = {MOCK_IFACE, 'org.freedesktop.DBus.Introspectable'}


class Monitor:
    """Every method call the bus receives, in its order, read on GDBus's own worker thread."""

    def __init__(self, address):
        self.changed = threading.Condition()
        self.calls = []
        self.barriers = 0
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.connection = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.connection.add_filter(self.received)
        self.connection.call_sync(BUS_DAEMON, '/org/freedesktop/DBus', 'org.freedesktop.DBus.Monitoring',
                                  'BecomeMonitor', GLib.Variant('(asu)', (["type='method_call'"], 0)),
                                  None, Gio.DBusCallFlags.NONE, -1, None)
        # A second connection asks the daemon for the barrier: the monitor may send nothing.
        self.asker = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)

    def received(self, _connection, message, incoming):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        body = message.get_body()
        call = [message.get_destination(), message.get_path(), message.get_interface(),
                message.get_member(), list(body.unpack()) if body else []]
        with self.changed:
            if call[0] == BUS_DAEMON and call[3] == 'NameHasOwner' and call[4] == [self.barrier_name()]:
                self.barriers += 1
                self.changed.notify_all()
            elif call[0] not in (BUS_DAEMON, CLOCK_NAME) and call[2] not in UNRECORDED_INTERFACES:
                self.calls.append(call)
        # Dropped, so that GDBus does not answer calls meant for others.
        return None

    def barrier_name(self):
        return 'org.pelmora.MockBus.Barrier'

    def settled(self):
        """The calls so far: the daemon hands the monitor every message it received before the
        barrier's own call before that call."""
        with self.changed:
            wanted = self.barriers + 1
        self.asker.call_sync(BUS_DAEMON, '/org/freedesktop/DBus', BUS_DAEMON, 'NameHasOwner',
                             GLib.Variant('(s)', (self.barrier_name(),)), None, Gio.DBusCallFlags.NONE,
                             10000, None)
        with self.changed:
            if not self.changed.wait_for(lambda: self.barriers >= wanted, timeout=10):
                raise RuntimeError('the bus monitor fell behind')
            return list(self.calls)

    def clear(self):
        self.settled()
        with self.changed:
            self.calls.clear()


class MockBus:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix='pelmora-bus-')
        self.daemons = []
        self.mocks = {}  # key -> (process, bus name, on the system bus)
        self.connections = {}
        self.monitors = {}
        try:
            self.addresses = {kind: self.start_daemon(kind) for kind in ('system', 'session')}
            self.monitors = {kind: Monitor(address) for kind, address in self.addresses.items()}
        except Exception:
            self.quit()
            raise
        # Everything started from here on, the mocks included, sees only the private buses.
        os.environ['DBUS_SYSTEM_BUS_ADDRESS'] = self.addresses['system']
        os.environ['DBUS_SESSION_BUS_ADDRESS'] = self.addresses['session']

    def start_daemon(self, kind):
        socket = os.path.join(self.folder, kind)
        daemon = subprocess.Popen(
            ['dbus-daemon', '--config-file=' + os.path.join(HERE, 'bus.conf'),
             '--address=unix:path=' + socket, '--nofork', '--nosyslog', '--print-address'],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
        self.daemons.append(daemon)
        address = daemon.stdout.readline().strip()
        if not address.startswith('unix:path=' + socket):
            raise RuntimeError(f'the private {kind} bus did not start (said {address!r})')
        return address

    def bus(self, system):
        kind = 'system' if system else 'session'
        if kind not in self.connections:
            self.connections[kind] = dbus.bus.BusConnection(self.addresses[kind])
        return self.connections[kind]

    def logind(self, parameters=None):
        process, manager = dbusmock.DBusTestCase.spawn_server_template(
            'logind', parameters or {}, stdout=subprocess.DEVNULL, system_bus=True)
        self.mocks['logind'] = (process, 'org.freedesktop.login1', True)
        manager.ClearCalls(dbus_interface=MOCK_IFACE)

    def session(self, id):
        manager = self.object('logind', '/org/freedesktop/login1')
        manager.AddSession(id, 'seat0', dbus.UInt32(os.getuid()), 'user', True, dbus_interface=MOCK_IFACE)

    def mock(self, key, bus, name, path, interface, methods):
        system = bus == 'system'
        process = dbusmock.DBusTestCase.spawn_server(name, path, interface, system, stdout=subprocess.DEVNULL)
        self.mocks[key] = (process, name, system)
        self.object(key, path).AddMethods(interface, [mocked(m) for m in methods], dbus_interface=MOCK_IFACE)

    def method(self, key, path, interface, method):
        self.object(key, path).AddMethod(interface, *mocked(method), dbus_interface=MOCK_IFACE)

    def call(self, key, path, interface, method, args):
        return plain(self.object(key, path).get_dbus_method(method, interface)(*args))

    def emit(self, key, path, interface, name, signature, args):
        self.object(key, path).EmitSignal(interface, name, signature, args, dbus_interface=MOCK_IFACE)

    def calls(self, bus):
        return [call[:4] + [[plain(a) for a in call[4]]] for call in self.monitors[bus].settled()]

    def object(self, key, path):
        _, name, system = self.mocks[key]
        return self.bus(system).get_object(name, path)

    def stop(self, key):
        process = self.mocks.pop(key)[0]
        end(process)

    def reset(self):
        for key in list(self.mocks):
            self.stop(key)
        for monitor in self.monitors.values():
            monitor.clear()

    def quit(self):
        for key in list(self.mocks):
            self.stop(key)
        for connection in self.connections.values():
            connection.close()
        # The monitors go with their buses.
        for daemon in self.daemons:
            end(daemon)
        shutil.rmtree(self.folder, ignore_errors=True)


def mocked(method):
    """The (name, in, out, code) of a mocked method; its clock steps come before its own code."""
    code = method.get('code', '')
    steps = method.get('clock', [])
    if steps:
        code = (f'clock = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])\n'
                f'for ms in {[int(ms) for ms in steps]!r}:\n'
                f'    clock.call_blocking({CLOCK_NAME!r}, "/Clock", {CLOCK_NAME!r}, "Advance", "u", (ms,),'
                f' timeout=30)\n'
                f'clock.close()\n' + code)
    return (method['name'], method.get('in', ''), method.get('out', ''), code)


def end(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def plain(value):
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (bool, int, float)):
        return value
    return str(value)


def handle(mockbus, request):
    op = request['op']
    if op == 'logind':
        return mockbus.logind(request.get('parameters'))
    if op == 'session':
        return mockbus.session(request['id'])
    if op == 'mock':
        return mockbus.mock(request['key'], request['bus'], request['name'], request['path'],
                            request['interface'], request['methods'])
    if op == 'method':
        return mockbus.method(request['key'], request['path'], request['interface'], request['method'])
    if op == 'calls':
        return mockbus.calls(request['bus'])
    if op == 'call':
        return mockbus.call(request['key'], request['path'], request['interface'], request['method'],
                            request.get('args', []))
    if op == 'emit':
        return mockbus.emit(request['key'], request['path'], request['interface'], request['name'],
                            request['signature'], request.get('args', []))
    if op == 'stop':
        return mockbus.stop(request['key'])
    if op == 'reset':
        return mockbus.reset()
    raise ValueError(f'unknown request {op!r}')


def main():
    try:
        mockbus = MockBus()
    except Exception as error:  # the caller must not go on without its own buses
        print(json.dumps({'ok': False, 'error': str(error)}), flush=True)
        return 1
    try:
        print(json.dumps({'ok': True, 'result': mockbus.addresses}), flush=True)
        for line in sys.stdin:
            request = json.loads(line)
            if request['op'] == 'quit':
                break
            try:
                reply = {'ok': True, 'result': handle(mockbus, request)}
            except Exception as error:
                reply = {'ok': False, 'error': f'{type(error).__name__}: {error}'}
            print(json.dumps(reply), flush=True)
    finally:
        mockbus.quit()
    return 0


if __name__ == '__main__':
    sys.exit(main())
