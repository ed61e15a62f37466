#!/usr/bin/env python3
"""Python peers of the WebSocket echo benchmark (bench/networking/compare_ws_echo.py),
built on python3-websockets.

  ws_peer.py server               an echo server on loopback; prints "port N"
  ws_peer.py client PORT COUNT    connects (retrying until the port opens),
                                  sends 32 bytes and waits for them COUNT
                                  times; prints the seconds the round trips
                                  took
"""
import asyncio
import sys
import time

import websockets


async def server():
    async def echo(ws, path=None):
        async for message in ws:
            await ws.send(message)

    async with websockets.serve(echo, "127.0.0.1", 0, compression=None) as s:
        print("port %d" % s.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


async def client(port, count):
    end = time.time() + 20
    while True:
        try:
            ws = await websockets.connect("ws://127.0.0.1:%d/" % port, compression=None)
            break
        except OSError:
            if time.time() > end:
                raise
            await asyncio.sleep(0.02)
    message = b"m" * 32
    start = time.perf_counter()
    for _ in range(count):
        await ws.send(message)
        if len(await ws.recv()) != 32:
            sys.exit("short answer")
    took = time.perf_counter() - start
    await ws.close()
    print("%.4f" % took, flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "server":
        asyncio.run(server())
    else:
        asyncio.run(client(int(sys.argv[2]), int(sys.argv[3])))
