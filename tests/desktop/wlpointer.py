"""A pointer for a wlroots compositor that has no input devices (a headless sway): a small Wayland
client that speaks the wire protocol itself and makes a virtual pointer
(zwlr_virtual_pointer_manager_v1), then moves it to places on the output and clicks its left
button, as a person's mouse would. Every request is followed by a round trip, so that the
compositor has handled it when a call returns. A hand's pace is in the events' times, which never
go back, not in waits between them."""
import socket
import struct
import time

BTN_LEFT = 0x110


class VirtualPointer:
    """width and height: the output's size, the extent of the absolute places."""

    def __init__(self, display_path, width, height):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(display_path)
        self.width, self.height = width, height
        self.last_ms = 0
        self.next_id = 2
        self.buffer = b""
        registry = self._new_id()
        self._send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        callback = self._new_id()
        self._send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        globals_ = {}
        while True:
            obj, opcode, body = self._read()
            if obj == registry and opcode == 0:
                name, = struct.unpack_from("<I", body, 0)
                iface, at = self._string(body, 4)
                version, = struct.unpack_from("<I", body, at)
                globals_[iface] = (name, version)
            elif obj == callback and opcode == 0:
                break
            elif obj == 1 and opcode == 0:
                raise RuntimeError("wayland error %r" % body)
        if "zwlr_virtual_pointer_manager_v1" not in globals_:
            raise RuntimeError("the compositor offers no virtual pointer")
        name, version = globals_["zwlr_virtual_pointer_manager_v1"]
        manager = self._new_id()
        self._send(registry, 0, struct.pack("<I", name) + self._pack_string("zwlr_virtual_pointer_manager_v1")
                   + struct.pack("<II", 1, manager))
        self.pointer = self._new_id()
        self._send(manager, 0, struct.pack("<II", 0, self.pointer))
        self._roundtrip()

    def _new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def _pack_string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def _string(body, at):
        length, = struct.unpack_from("<I", body, at)
        text = body[at + 4:at + 4 + length - 1].decode()
        return text, at + 4 + length + (-length % 4)

    def _send(self, obj, opcode, args):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(args)) << 16) | opcode) + args)

    def _read(self):
        while True:
            if len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer, 0)
                size = word >> 16
                if len(self.buffer) >= size:
                    body = self.buffer[8:size]
                    self.buffer = self.buffer[size:]
                    return obj, word & 0xFFFF, body
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += chunk

    def _roundtrip(self):
        callback = self._new_id()
        self._send(1, 0, struct.pack("<I", callback))
        while True:
            obj, opcode, body = self._read()
            if obj == callback and opcode == 0:
                return
            if obj == 1 and opcode == 0:
                raise RuntimeError("wayland error %r" % body)

    def _time(self, after_ms=1):
        """The clock's time in ms, or after_ms past the last event's if that is later."""
        self.last_ms = max(int(time.monotonic() * 1000), self.last_ms + after_ms)
        return self.last_ms & 0xFFFFFFFF

    def move(self, x, y, after_ms=1):
        """Moves the pointer to x, y, as an event after_ms past the last one at the least."""
        self._send(self.pointer, 1, struct.pack("<IIIII", self._time(after_ms), x, y, self.width, self.height))
        self._send(self.pointer, 4, b"")
        self._roundtrip()

    def click(self, x, y):
        self.move(x, y)
        for state in (1, 0):
            self._send(self.pointer, 2, struct.pack("<III", self._time(), BTN_LEFT, state))
            self._send(self.pointer, 4, b"")
            self._roundtrip()

    def close(self):
        self.sock.close()
