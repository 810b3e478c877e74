#!/usr/bin/env python3
"""A delaying TCP relay on loopback, for benchmarks: simulates a network round trip.

    relay.py --rtt-ms MS --ready FILE --events FILE TARGET_PORT [TARGET_PORT...]

For each target port on 127.0.0.1 it listens on a free loopback port and relays every
connection to the target. Each chunk is held for half the round trip in each direction (in
order, without slowing the chunks behind it more than that), and an end of stream travels the
same way. A connect() on loopback completes at once, so the TCP handshake's round trip is
modelled by holding a connection's first client-to-server chunk one more round trip.

FILE given to --ready gets one line "TARGET_PORT LISTEN_PORT" per target once listening.
FILE given to --events gets "TARGET_PORT open" when a connection is accepted and, once it
has ended, "TARGET_PORT close tls=0|1 up=BYTES down=BYTES".
tls=1 when the client's first byte was 0x16 (a TLS handshake record: a ClientHello, so a full
or resumed handshake). SIGTERM or SIGINT stops it.
"""
import argparse
import asyncio
import os
import signal
import sys


class Relay:
    def __init__(self, rtt, events):
        self.half = rtt / 2.0
        self.rtt = rtt
        self.events = events

    async def pump(self, reader, writer, first_extra, seen):
        """Copies reader to writer, each chunk delivered `half` seconds after it was read."""
        loop = asyncio.get_running_loop()
        queue = asyncio.Queue()

        async def deliver():
            while True:
                due, data = await queue.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    try:
                        if writer.can_write_eof():
                            writer.write_eof()
                    except (OSError, RuntimeError):
                        pass
                    return
                try:
                    writer.write(data)
                    await writer.drain()
                except (OSError, ConnectionError):
                    return

        sender = asyncio.create_task(deliver())
        first = True
        while True:
            try:
                data = await reader.read(65536)
            except (OSError, ConnectionError):
                data = b""
            delay = self.half
            if first and self.rtt > 0:
                delay += first_extra
            if data:
                if first:
                    seen["first"] = data[0]
                first = False
                seen["bytes"] += len(data)
                queue.put_nowait((loop.time() + delay, data))
            else:
                queue.put_nowait((loop.time() + delay, None))
                break
        await sender

    async def handle(self, target, client_reader, client_writer):
        with open(self.events, "a") as f:
            f.write(f"{target} open\n")
        up = {"first": None, "bytes": 0}
        down = {"first": None, "bytes": 0}
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        except OSError:
            client_writer.close()
            self.record(target, up, down)
            return
        try:
            await asyncio.gather(
                self.pump(client_reader, server_writer, self.rtt, up),
                self.pump(server_reader, client_writer, 0.0, down),
            )
        finally:
            for w in (server_writer, client_writer):
                try:
                    w.close()
                except OSError:
                    pass
            self.record(target, up, down)

    def record(self, target, up, down):
        tls = 1 if up["first"] == 0x16 else 0
        with open(self.events, "a") as f:
            f.write(f"{target} close tls={tls} up={up['bytes']} down={down['bytes']}\n")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rtt-ms", type=float, default=0.0)
    parser.add_argument("--ready", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("targets", nargs="+", type=int)
    args = parser.parse_args()
    relay = Relay(args.rtt_ms / 1000.0, args.events)
    servers = []
    lines = []
    for target in args.targets:
        server = await asyncio.start_server(
            lambda r, w, t=target: relay.handle(t, r, w), "127.0.0.1", 0)
        servers.append(server)
        lines.append(f"{target} {server.sockets[0].getsockname()[1]}\n")
    with open(args.ready + ".tmp", "w") as f:
        f.writelines(lines)
    os.replace(args.ready + ".tmp", args.ready)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for server in servers:
        server.close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
