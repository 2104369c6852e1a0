#!/usr/bin/python3
"""Hostile clients for bench/attack/run.sh. Each kind keeps COUNT connections going for SECONDS,
opening a new one whenever the server closes one, spread over several loopback source addresses
so that no source runs out of ephemeral ports. At the end one line of counts is printed:

  idle      connects and sends nothing
  slowloris sends a request header one byte every INTERVAL seconds, never finishing it
  pipeline  sends PIPELINE requests for TARGET at once (with TOKEN) and never reads

Counts: opened (connections made), refused (answered 503), timed_out (answered 408),
closed (closed by the server without an answer), open (still open at the end).
"""

import argparse
import asyncio
import socket
import time


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["idle", "slowloris", "pipeline"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--seconds", type=float, required=True)
    p.add_argument("--sources", type=int, default=8, help="127.0.0.2 and up")
    p.add_argument("--first-source", type=int, default=2)
    p.add_argument("--interval", type=float, default=3.0)
    p.add_argument("--pipeline", type=int, default=50)
    p.add_argument("--target", default="/api/v1/counters")
    p.add_argument("--token", default="")
    return p.parse_args()


class Counts:
    def __init__(self):
        self.opened = self.refused = self.timed_out = self.closed = self.open = 0
        self.failed_connects = 0

    def line(self, kind):
        return (f"{kind}: opened={self.opened} refused={self.refused} timed_out={self.timed_out} "
                f"closed={self.closed} open={self.open} failed_connects={self.failed_connects}")


async def connect(port, source):
    loop = asyncio.get_running_loop()
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    s.bind((source, 0))
    try:
        await loop.sock_connect(s, ("127.0.0.1", port))
    except OSError:
        s.close()
        raise
    return s


def classify(first_bytes, counts):
    if first_bytes.startswith(b"HTTP/1.1 503"):
        counts.refused += 1
    elif first_bytes.startswith(b"HTTP/1.1 408"):
        counts.timed_out += 1
    else:
        counts.closed += 1


async def drain_until_closed(loop, s, deadline):
    """What the server sends before it closes, or None when the deadline comes first."""
    got = b""
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        try:
            chunk = await asyncio.wait_for(loop.sock_recv(s, 4096), remaining)
        except asyncio.TimeoutError:
            return None
        except OSError:
            return got
        if not chunk:
            return got
        got += chunk


async def one_client(args, index, counts, deadline):
    loop = asyncio.get_running_loop()
    source = f"127.0.0.{args.first_source + index % args.sources}"
    request = (f"GET {args.target} HTTP/1.1\r\nHost: bench\r\n"
               f"Authorization: Bearer {args.token}\r\n\r\n").encode()
    while time.monotonic() < deadline:
        try:
            s = await connect(args.port, source)
        except OSError:
            counts.failed_connects += 1
            await asyncio.sleep(0.2)
            continue
        counts.opened += 1
        try:
            if args.kind == "idle":
                got = await drain_until_closed(loop, s, deadline)
            elif args.kind == "pipeline":
                # Sent in the background: the server may stop reading long before the end.
                sender = loop.create_task(loop.sock_sendall(s, request * args.pipeline))
                got = await wait_for_close(loop, s, deadline)
                sender.cancel()
            else:
                got = await slow_header(loop, s, args.interval, deadline)
            if got is None:
                counts.open += 1
            else:
                classify(got, counts)
                # A refused client comes back a second later, as a retrying one would.
                await asyncio.sleep(1.0 if got.startswith(b"HTTP/1.1 503") else 0.05)
        finally:
            s.close()


TCP_CLOSE_STATES = (7, 8)  # TCP_CLOSE (reset), TCP_CLOSE_WAIT (closed by the server)


async def wait_for_close(loop, s, deadline):
    """Never reads a response: only looks, now and then, at the state of the connection."""
    while time.monotonic() < deadline:
        await asyncio.sleep(0.5)
        state = s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 1)[0]
        if state in TCP_CLOSE_STATES:
            return b""
    return None


async def slow_header(loop, s, interval, deadline):
    text = b"GET /health HTTP/1.1\r\nHost: bench\r\nX-Slow: " + b"a" * 1000
    for byte in text:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return None
        try:
            await loop.sock_sendall(s, bytes([byte]))
        except OSError:
            return b""
        got = await drain_until_closed(loop, s, min(deadline, time.monotonic() + interval))
        if got is not None:
            return got
    return None


async def main():
    args = parse_args()
    counts = Counts()
    deadline = time.monotonic() + args.seconds
    tasks = []
    for i in range(args.count):
        tasks.append(asyncio.create_task(one_client(args, i, counts, deadline)))
        if i % 500 == 499:
            await asyncio.sleep(0.05)  # no connect storm beyond the listen queue
    await asyncio.gather(*tasks, return_exceptions=True)
    print(counts.line(args.kind), flush=True)


if __name__ == "__main__":
    asyncio.run(main())
