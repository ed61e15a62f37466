#!/usr/bin/env python3
"""Loopback peers for the network game tests, independent of the runner.

Modes (the first argument):
  framed_server  listen, greet, check the login block, reply; check the game's
                 framed packet byte for byte; answer with two packets in one
                 write, then a raw chunk; print "port N" first.
  framed_clients PORT  three clients against the game's server of maximum 2:
                 two finish the handshake and send a framed packet, the third
                 must read the farewell; prints "refused BYEBYE".
  ws_server      a python3-websockets echo server; sends a ping and a
                 fragmented message after the first echo.
  ws_client PORT a python3-websockets client of the game's raw type-6 server
                 that echoes: plain, fragmented, ping, close.
  handshake_server  the runner's handshake, then the game's framed "hello" is
                 answered with a framed "after"; ends when the game closes.
  ws_handshake_server  the same inside WebSocket frames (python3-websockets),
                 answering with "ws-after".
  ws_eager PORT  a bare client of the game's raw type-6 server that sends its
                 upgrade request and two masked frames in one write, then
                 checks the 101 reply and the two echoed frames.
  ws_too_big PORT  a bare client of the game's raw type-6 server whose
                 fragmented message would pass 64 MiB on a continuation's
                 header; expects the close frame of status 1009.
  udp_echo       a UDP socket that answers every datagram with its bytes.
Every peer ends with "peer ok" or "peer bad: ..." on standard output.
"""
import asyncio
import base64
import hashlib
import os
import socket
import struct
import sys
import time

GREETING = b"RUNNER-PEER-HELLO\x00"
LOGIN = struct.pack("<IIII", 0xCAFEBABE, 0xDEADB00B, 16, 0)
REPLY = struct.pack("<III", 0xDEAFBEAD, 0xF00DBEEB, 12)


def framed(payload):
    return b"\xde\xc0\xad\xde\x0c\x00\x00\x00" + struct.pack("<I", len(payload)) + payload


def say(text):
    print(text, flush=True)


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def connect_retry(port, deadline=20.0):
    end = time.time() + deadline
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError:
            if time.time() > end:
                raise
            time.sleep(0.05)  # the game has not opened its port yet


def framed_server():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(20)
    say("port %d" % srv.getsockname()[1])
    conn, _ = srv.accept()
    conn.settimeout(20)
    conn.sendall(GREETING)
    login = read_exact(conn, 16)
    if login[:12] != LOGIN[:12]:
        return say("peer bad: login %r" % login)
    conn.sendall(REPLY)
    got = read_exact(conn, 12 + 5)
    if got != framed(b"hello"):
        return say("peer bad: packet %r" % got)
    conn.sendall(framed(b"first") + framed(b"second"))
    conn.sendall(framed(b"x" * 70000))
    read_exact(conn, 12 + 2)  # the game's "ok" after the big one
    conn.sendall(b"raw!")
    read_exact(conn, 1)
    say("peer ok")


def handshake_server():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(20)
    say("port %d" % srv.getsockname()[1])
    conn, _ = srv.accept()
    conn.settimeout(20)
    conn.sendall(GREETING)
    if read_exact(conn, 16)[:12] != LOGIN[:12]:
        return say("peer bad: login")
    conn.sendall(REPLY)
    got = read_exact(conn, 12 + 5)
    if got != framed(b"hello"):
        return say("peer bad: packet %r" % got)
    conn.sendall(framed(b"after"))
    while conn.recv(4096):
        pass
    say("peer ok")


async def ws_handshake_server_main():
    import websockets

    done = asyncio.get_running_loop().create_future()

    async def handler(ws, path=None):
        try:
            await ws.send(GREETING)
            login = await ws.recv()
            if login[:12] != LOGIN[:12]:
                return say("peer bad: login %r" % login)
            await ws.send(REPLY)
            got = await ws.recv()
            if got != framed(b"hello"):
                return say("peer bad: packet %r" % got)
            await ws.send(framed(b"ws-after"))
            await ws.wait_closed()
            say("peer ok")
        finally:
            if not done.done():
                done.set_result(True)

    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        say("port %d" % server.sockets[0].getsockname()[1])
        await asyncio.wait_for(done, 30)


def framed_clients(port):
    clients = []
    for _ in range(2):
        c = connect_retry(port)
        if read_exact(c, 18) != GREETING:
            return say("peer bad: greeting")
        c.sendall(LOGIN)
        if read_exact(c, 12) != REPLY:
            return say("peer bad: reply")
        clients.append(c)
    third = connect_retry(port)
    farewell = read_exact(third, 6)
    say("refused %s" % farewell.decode("ascii", "replace"))
    clients[0].sendall(framed(b"from0"))
    answer = read_exact(clients[0], 12 + 5)
    if answer != framed(b"from0"):
        return say("peer bad: echo %r" % answer)
    clients[1].close()
    clients[0].close()
    say("peer ok")


async def ws_server_main():
    import websockets

    done = asyncio.get_running_loop().create_future()

    async def handler(ws, path=None):
        try:
            first = await ws.recv()
            await ws.send(first)
            pong = await ws.ping(b"pp")
            await asyncio.wait_for(pong, 10)
            await ws.send([b"fr", b"ag", b"ment"])
            second = await ws.recv()
            if second != b"thanks":
                say("peer bad: %r" % second)
            else:
                say("peer ok")
            await ws.close()
        finally:
            if not done.done():
                done.set_result(True)

    async with websockets.serve(handler, "127.0.0.1", 0) as server:
        say("port %d" % server.sockets[0].getsockname()[1])
        await asyncio.wait_for(done, 30)


async def ws_client_main(port):
    import websockets

    end = time.time() + 20
    while True:
        try:
            ws = await websockets.connect("ws://127.0.0.1:%d/" % port, max_size=None)
            break
        except OSError:
            if time.time() > end:
                raise
            await asyncio.sleep(0.05)
    await ws.send(b"plain")
    if await ws.recv() != b"plain":
        return say("peer bad: plain")
    await ws.send([b"one-", b"two-", b"three"])
    if await ws.recv() != b"one-two-three":
        return say("peer bad: fragments")
    await asyncio.wait_for(await ws.ping(b"hi"), 10)
    big = bytes(range(256)) * 300
    await ws.send(big)
    if await ws.recv() != big:
        return say("peer bad: big")
    await ws.close()
    say("peer ok")


def masked_frame(payload, first=0x82):
    key = os.urandom(4)
    body = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes([first, 0x80 | len(payload)]) + key + body


def ws_upgrade(c, port, extra=b""):
    """Sends the upgrade request (and extra right behind it), checks the 101
    reply and its accept value; returns the bytes read after the reply."""
    key = base64.b64encode(os.urandom(16)).decode()
    request = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode()
    c.sendall(request + extra)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            raise RuntimeError("no reply")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
    if not head.startswith(b"HTTP/1.1 101") or b"Sec-WebSocket-Accept: " + accept not in head:
        raise RuntimeError("reply %r" % head)
    return rest


def ws_eager(port):
    c = connect_retry(port)
    rest = ws_upgrade(c, port, masked_frame(b"early-1") + masked_frame(b"early-2"))
    want = bytes([0x82, 7]) + b"early-1" + bytes([0x82, 7]) + b"early-2"
    while len(rest) < len(want):
        chunk = c.recv(4096)
        if not chunk:
            break
        rest += chunk
    if rest != want:
        return say("peer bad: echo %r" % rest)
    c.close()
    say("peer ok")


def ws_too_big(port):
    """Upgrades, sends a one-byte first fragment and then only the header of
    a continuation that would make the message 64 MiB + 1; the game must
    answer with a close frame of status 1009 and end the connection."""
    c = connect_retry(port)
    rest = ws_upgrade(c, port)
    more = bytes([0x80, 0x80 | 127]) + struct.pack(">Q", 64 * 1024 * 1024) + os.urandom(4)
    c.sendall(masked_frame(b"a", 0x02) + more)
    c.settimeout(20)
    while True:
        chunk = c.recv(4096)
        if not chunk:
            break
        rest += chunk
    if rest != bytes([0x88, 2, 0x03, 0xF1]):
        return say("peer bad: got %r" % rest)
    say("peer ok")


def udp_echo():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(20)
    say("port %d" % s.getsockname()[1])
    for _ in range(2):
        data, addr = s.recvfrom(65536)
        s.sendto(data, addr)
    say("peer ok")


if __name__ == "__main__":
    mode = sys.argv[1]
    try:
        if mode == "framed_server":
            framed_server()
        elif mode == "framed_clients":
            framed_clients(int(sys.argv[2]))
        elif mode == "ws_server":
            asyncio.run(ws_server_main())
        elif mode == "ws_client":
            asyncio.run(ws_client_main(int(sys.argv[2])))
        elif mode == "handshake_server":
            handshake_server()
        elif mode == "ws_handshake_server":
            asyncio.run(ws_handshake_server_main())
        elif mode == "ws_eager":
            ws_eager(int(sys.argv[2]))
        elif mode == "ws_too_big":
            ws_too_big(int(sys.argv[2]))
        elif mode == "udp_echo":
            udp_echo()
    except Exception as e:  # the test reads the reason
        say("peer bad: %r" % e)
