#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that holds every chunk it reads for a fixed
delay before passing it on, in each direction: a slow network link for the
benchmark on a machine without netem.

For each connection it appends one line to the log when the connection ends:

    conn=N c2s_chunks=.. c2s_bytes=.. s2c_chunks=.. s2c_bytes=.. turns=..

`turns` counts the times the server spoke after the client did (the greeting
counts as the first): each is a round trip the client waited for.

The relay listens on 127.0.0.1 only, connects only to 127.0.0.1, and exits
by itself after --lifetime seconds (or at SIGTERM/SIGINT). With --port 0 it
takes a free port and writes it to --port-file once it listens.
"""
import argparse
import asyncio
import os
import signal
import socket
import sys

LOOPBACK = "127.0.0.1"
CHUNK = 65536
QUEUED_CHUNKS = 256  # bounds what one direction holds in memory


class Counts:
    def __init__(self, number):
        self.number = number
        self.chunks = {"c2s": 0, "s2c": 0}
        self.bytes = {"c2s": 0, "s2c": 0}
        self.turns = 0
        self.last = None

    def note(self, direction, size):
        self.chunks[direction] += 1
        self.bytes[direction] += size
        if direction == "s2c" and self.last != "s2c":
            self.turns += 1
        self.last = direction

    def line(self):
        return (f"conn={self.number} c2s_chunks={self.chunks['c2s']} c2s_bytes={self.bytes['c2s']} "
                f"s2c_chunks={self.chunks['s2c']} s2c_bytes={self.bytes['s2c']} turns={self.turns}\n")


async def pump(reader, writer, direction, counts, delay):
    """Reads chunks from one side and writes each to the other `delay`
    seconds after it was read, in order; passes the end of the stream on."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue(QUEUED_CHUNKS)

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    delivering = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(CHUNK)
            if data:
                counts.note(direction, len(data))
            await queue.put((loop.time() + delay, data))
            if not data:
                break
        await delivering
    finally:
        delivering.cancel()


async def relay(args, client_reader, client_writer, numbering, log):
    counts = Counts(next(numbering))
    server_writer = None
    try:
        server_reader, server_writer = await asyncio.open_connection(LOOPBACK, args.target_port)
        await asyncio.gather(
            pump(client_reader, server_writer, "c2s", counts, args.delay_ms / 1000),
            pump(server_reader, client_writer, "s2c", counts, args.delay_ms / 1000),
        )
    except (ConnectionError, OSError):
        pass  # a side hung up hard: the other one is closed below
    finally:
        for writer in (client_writer, server_writer):
            if writer is not None:
                writer.close()
        log.write(counts.line())
        log.flush()


def count_from(start):
    while True:
        yield start
        start += 1


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="listening port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--port-file", help="where to write the listening port")
    parser.add_argument("--target-port", type=int, required=True, help="the server's port on 127.0.0.1")
    parser.add_argument("--delay-ms", type=float, default=25.0, help="hold of each chunk, each direction")
    parser.add_argument("--lifetime", type=float, default=600.0, help="seconds until the relay exits")
    parser.add_argument("--log", required=True, help="file the per-connection lines are appended to")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, lambda: stop.done() or stop.set_result(None))

    numbering = count_from(1)
    with open(args.log, "a", encoding="ascii") as log:
        server = await asyncio.start_server(
            lambda r, w: relay(args, r, w, numbering, log), LOOPBACK, args.port,
            family=socket.AF_INET, reuse_address=True)
        port = server.sockets[0].getsockname()[1]
        if args.port_file:
            with open(args.port_file + ".tmp", "w", encoding="ascii") as out:
                out.write(f"{port}\n")
            os.replace(args.port_file + ".tmp", args.port_file)
        async with server:
            try:
                await asyncio.wait_for(stop, args.lifetime)
            except asyncio.TimeoutError:
                print(f"delay_relay: lifetime of {args.lifetime:g} s over", file=sys.stderr)


if __name__ == "__main__":
    asyncio.run(main())
