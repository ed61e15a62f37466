#!/usr/bin/env python3
"""A remote-debugger client for tests: speaks the runner's debugger protocol
(peer handshake, then 16-byte packet headers and framed replies) to the
runner at HOST (127.0.0.1 when not given).

Usage: debugger_client.py [HOST:]PORT SCENARIO [ARGS...]
  session    ping, pause and resume, status, breakpoints none, a list page
  breakpoint stop on the first instruction of unit "step_code", read the
             paused state with locals and call stack, step into the script
             it calls, resume
  error      the report of a script error that stops the game, then resume
  badlogin   a wrong login block, which the runner must drop; then a
             proper login is served
  midcommand pause, then half a packet and a close (the game must resume)
  watch CONDITION WATCH...
             a breakpoint on the first instruction of "step_code" with the
             compiled condition (hex), then, once stopped, the compiled
             watches (hex) with their answers, and resume
  messages UNTIL
             status requests, each message they carry printed as
             "message CATEGORY TEXT", until one whose text is UNTIL
Prints one line per finding and ends with "client ok" or "client bad: ...".
"""
import socket
import struct
import sys
import time

GREETING = b"RUNNER-PEER-HELLO\x00"
LOGIN = struct.pack("<IIII", 0xCAFEBABE, 0xDEADB00B, 16, 0)
REPLY = struct.pack("<III", 0xDEAFBEAD, 0xF00DBEEB, 12)
MAGIC = 0xBE11C0DE
HOST = "127.0.0.1"


def say(text):
    print(text, flush=True)


class Bad(Exception):
    pass


class DebuggerClient:
    def __init__(self, port, timeout=20.0):
        deadline = time.time() + timeout
        while True:
            try:
                self.sock = socket.create_connection((HOST, port), timeout=timeout)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(timeout)

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Bad("connection closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def login(self, block=LOGIN):
        greeting = self.read_exact(len(GREETING))
        if greeting != GREETING:
            raise Bad("greeting %r" % greeting)
        self.sock.sendall(block)
        reply = self.read_exact(12)
        if reply != REPLY:
            raise Bad("login reply %s" % reply.hex())

    def send(self, command, payload=b""):
        self.sock.sendall(struct.pack("<IIII", MAGIC, 44, 16 + len(payload), command) + payload)

    def reply(self):
        head = self.read_exact(8)
        magic, length = struct.unpack("<II", head)
        if magic != MAGIC or length < 8:
            raise Bad("reply header %s" % head.hex())
        return head + self.read_exact(length - 8)

    def ask(self, command, payload=b""):
        self.send(command, payload)
        r = self.reply()
        if struct.unpack_from("<I", r, 8)[0] != command:
            raise Bad("reply to %d answers %d" % (command, struct.unpack_from("<I", r, 8)[0]))
        return Reader(r[12:])

    def game_data(self):
        self.send(2)
        r = Reader(self.reply()[12:])
        r.u32()  # VER_
        r.u32()
        r.u32()
        if r.u32() != 0x434F4445:
            raise Bad("no CODE section")
        units = []
        for _ in range(r.u32()):
            index = r.u32()
            units.append((index, r.string()))
        return units

    def breakpoints(self, entries, newer=True, condition=b""):
        payload = struct.pack("<I", len(entries))
        for place, enable in entries:
            payload += struct.pack("<QI", place, enable)
            if newer:
                payload += struct.pack("<I", len(condition)) + condition
        self.send(9, payload)

    def state(self, flags):
        return self.ask(11, struct.pack("<i", flags))

    def wait_paused(self, timeout=20.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = self.state(16 | 64)
            if r.u32() == 1:
                r.u32()  # memory in use
                r.u64()  # free memory
                return r
            time.sleep(0.02)
        raise Bad("the game never stopped")


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        v = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return v[0]

    def u32(self):
        return self.take("I")

    def s32(self):
        return self.take("i")

    def u64(self):
        return self.take("Q")

    def f64(self):
        return self.take("d")

    def string(self):
        n = self.u32()
        text = self.data[self.at:self.at + n - 1].decode("utf-8", "replace")
        self.at += n
        return text

    def value(self):
        kind = self.u32()
        k = kind & 0xFFFFFFF
        if k in (0, 13):
            return self.f64()
        if k == 1:
            return self.string()
        if k in (2, 3, 10):
            return self.u64()
        if k == 6:
            return (self.u64(), self.s32())
        if k == 7:
            return self.s32()
        return None

    def variables(self):
        return [(self.s32(), self.value()) for _ in range(self.u32())]

    def instance_ref(self):
        id_ = self.u32()
        if id_ == 0xFFFFFFFF:
            return ("object", self.value())
        return id_


def session(port):
    c = DebuggerClient(port)
    c.login()
    say("logged in")
    c.send(15)
    say("ping " + c.reply().hex())
    c.breakpoints([])
    c.send(3)
    r = c.ask(1, struct.pack("<Ii", 77, 0))
    say("status paused=%d echo=%d" % (r.u32(), r.u32()))
    c.send(4)
    r = c.ask(1, struct.pack("<Ii", 78, 0))
    say("status paused=%d echo=%d" % (r.u32(), r.u32()))
    r = c.ask(19, struct.pack("<iII", 2, 15, 15))
    say("batch %d %d %x %d %x" % (r.u32(), r.u32(), r.u32(), r.u32(), r.u32()))


def breakpoint(port):
    c = DebuggerClient(port)
    c.login()
    names = dict(c.game_data())
    index = [i for i, name in names.items() if name == "step_code"][0]
    c.breakpoints([((index + 1) << 32, 1)])
    r = c.wait_paused()
    place, pc = r.u64(), r.u32()
    say("stopped unit=%s pc=%d" % (names.get((place >> 32) - 1), pc))
    self_ref, other_ref = r.instance_ref(), r.instance_ref()
    say("self=%s" % (self_ref,))
    r.variables()
    r.u32()
    frames = r.u32()
    say("frames=%d" % frames)
    r = c.state(1)
    r.u32()
    r.u32()
    r.u64()
    r.u64()
    r.u32()
    r.instance_ref()
    r.instance_ref()
    r.variables()
    r.u32()
    r.u32()
    r.variables()
    r.string()
    for _ in range(6):
        r.u32()
    say("room instances=%s" % [(r.u32(), r.u32()) for _ in range(r.u32())])
    c.send(6, struct.pack("<i", 0))
    r = c.wait_paused()
    place, pc = r.u64(), r.u32()
    say("stepped into unit=%s pc=%d" % (names.get((place >> 32) - 1), pc))
    c.breakpoints([((index + 1) << 32, 0)])
    c.send(4)
    r = c.ask(1, struct.pack("<Ii", 1, 0))
    say("resumed paused=%d" % r.u32())


def error(port):
    c = DebuggerClient(port)
    c.login()
    c.breakpoints([])
    deadline = time.time() + 20
    while True:
        r = c.state(0)
        if r.u32() == 1:
            break
        if time.time() > deadline:
            raise Bad("the error never stopped the game")
        time.sleep(0.02)
    r.u32()
    r.u64()
    if r.u64() != 0xFFFFFFFFFFFFFFFF:
        r.u32()
        r.instance_ref()
        r.instance_ref()
        r.variables()
        if r.u32() != 0:
            raise Bad("an instance record that was not asked for")
        r.u32()  # call stack: not included
    r.variables()  # globals: not included
    r.string()  # output
    for _ in range(6):
        r.u32()
    for _ in range(4):
        r.u32()  # room instances, render states, textures, surfaces
    report = r.string()
    say("error: " + " / ".join(line for line in report.splitlines() if line.strip()))
    c.send(4)


def badlogin(port):
    c = DebuggerClient(port)
    c.read_exact(len(GREETING))
    c.sock.sendall(struct.pack("<IIII", 0xCAFEBABE, 0x12345678, 16, 0))
    try:
        data = c.sock.recv(64)
    except OSError:
        data = b""
    say("dropped" if data == b"" else "answered " + data.hex())
    # A debugger that logs in properly afterwards is served.
    c = DebuggerClient(port)
    c.login()
    c.breakpoints([])
    c.send(15)
    say("ping " + c.reply().hex())


def midcommand(port):
    c = DebuggerClient(port)
    c.login()
    c.breakpoints([])
    c.send(3)
    c.ask(1, struct.pack("<Ii", 0, 0))
    c.sock.sendall(struct.pack("<IIII", MAGIC, 44, 40, 1)[:10])
    c.sock.close()
    say("closed mid-command")


def watch(port, condition, *watches):
    c = DebuggerClient(port)
    c.login()
    names = dict(c.game_data())
    index = [i for i, name in names.items() if name == "step_code"][0]
    c.breakpoints([((index + 1) << 32, 1)], condition=bytes.fromhex(condition))
    c.wait_paused()
    payload = struct.pack("<I", len(watches))
    for n, code in enumerate(watches):
        payload += struct.pack("<I", n + 1) + bytes.fromhex(code)
    r = c.ask(10, payload)
    for _ in range(r.u32()):
        say("watch %d = %r" % (r.u32(), r.value()))
    c.breakpoints([((index + 1) << 32, 0)])
    c.send(4)
    r = c.ask(1, struct.pack("<Ii", 1, 0))
    say("resumed paused=%d" % r.u32())


def messages(port, until):
    c = DebuggerClient(port)
    c.login()
    c.breakpoints([])
    deadline = time.time() + 20
    while True:
        r = c.ask(1, struct.pack("<Ii", 0, 0))
        r.u32()  # paused
        r.u32()  # echo
        for _ in range(r.u32()):
            r.take("f")  # frame-time samples
        r.s32()  # frames per second
        r.u32()  # memory in use
        r.u64()  # free memory
        seen = False
        for _ in range(r.take("H")):
            category = r.take("H")
            text = r.string()
            say("message %d %s" % (category, text))
            seen = seen or text == until
        if seen:
            return
        if time.time() > deadline:
            raise Bad("no message %r" % until)
        time.sleep(0.02)


def main():
    global HOST
    host, _, port = sys.argv[1].rpartition(":")
    HOST = host or HOST
    port, scenario = int(port), sys.argv[2]
    try:
        {"session": session, "breakpoint": breakpoint, "error": error, "badlogin": badlogin,
         "midcommand": midcommand, "watch": watch, "messages": messages}[scenario](port, *sys.argv[3:])
    except Exception as e:  # noqa: BLE001 - every failure is reported as a line
        say("client bad: %s" % e)
        return 1
    say("client ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
