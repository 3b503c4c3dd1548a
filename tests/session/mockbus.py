#!/usr/bin/python3
"""Private buses and mocked services for the exit-service tests.

Starts two dbus-daemons of its own (one standing in for the system bus, one for the session bus)
in a fresh temporary folder, prints their addresses as one JSON line, then answers one JSON
request per line on stdin with one JSON line on stdout. Every process it starts it ends by
process id: a mock on "stop" or "reset", everything on "quit" or at the end of its input.

Requests ("key" names a mocked service):
  {"op": "logind", "parameters": {...}}            logind template on the system bus (key "logind")
  {"op": "session", "id": "c1"}                    a logind session of the current user
  {"op": "mock", "key": k, "bus": "system"|"session", "name": n, "path": p, "interface": i,
   "methods": [[name, in_signature, out_signature, python_code], ...]}
  {"op": "method", "key": k, "path": p, "interface": i, "name": m, "in": s, "out": s, "code": c}
  {"op": "calls", "key": k, "path": p}             -> [[method, [args...]], ...] in call order,
                                                      counted from the end of the set-up
  {"op": "stop", "key": k}, {"op": "reset"}, {"op": "quit"}
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import dbus
import dbusmock

MOCK_IFACE = 'org.freedesktop.DBus.Mock'
HERE = os.path.dirname(os.path.abspath(__file__))


class MockBus:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix='pelmora-bus-')
        self.daemons = []
        self.mocks = {}  # key -> (process, bus name, on the system bus)
        self.connections = {}
        try:
            self.addresses = {kind: self.start_daemon(kind) for kind in ('system', 'session')}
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
        manager.ClearCalls(dbus_interface=MOCK_IFACE)

    def mock(self, key, bus, name, path, interface, methods):
        system = bus == 'system'
        process = dbusmock.DBusTestCase.spawn_server(name, path, interface, system, stdout=subprocess.DEVNULL)
        self.mocks[key] = (process, name, system)
        mocked = self.object(key, path)
        mocked.AddMethods(interface, [tuple(m) for m in methods], dbus_interface=MOCK_IFACE)
        mocked.ClearCalls(dbus_interface=MOCK_IFACE)

    def method(self, key, path, interface, name, signature_in, signature_out, code):
        mocked = self.object(key, path)
        mocked.AddMethod(interface, name, signature_in, signature_out, code, dbus_interface=MOCK_IFACE)
        mocked.ClearCalls(dbus_interface=MOCK_IFACE)

    def calls(self, key, path):
        return [[method, [plain(a) for a in args]]
                for _, method, args in self.object(key, path).GetCalls(dbus_interface=MOCK_IFACE)]

    def object(self, key, path):
        _, name, system = self.mocks[key]
        return self.bus(system).get_object(name, path)

    def stop(self, key):
        process = self.mocks.pop(key)[0]
        end(process)

    def reset(self):
        for key in list(self.mocks):
            self.stop(key)

    def quit(self):
        self.reset()
        for connection in self.connections.values():
            connection.close()
        for daemon in self.daemons:
            end(daemon)
        shutil.rmtree(self.folder, ignore_errors=True)


def end(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, int):
        return int(value)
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
        return mockbus.method(request['key'], request['path'], request['interface'], request['name'],
                              request['in'], request['out'], request['code'])
    if op == 'calls':
        return mockbus.calls(request['key'], request['path'])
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
