#!/usr/bin/env python3
"""A mail server that stalls, on 127.0.0.1, for the gateway's time checks.

  stall_smtp.py hang --port-file F [--lifetime S]
      accepts every connection and then says nothing at all.
  stall_smtp.py withhold --upstream PORT --port-file F [--lifetime S]
      relays each connection to the SMTP server at 127.0.0.1:PORT, but holds
      back the server's reply to the end of data (the first reply after the
      client's "<CRLF>.<CRLF>" following DATA) until the connection ends: the
      server has the message, the client never hears so.
  stall_smtp.py pair --upstream PORT --port-file F [--lifetime S]
      relays each connection to the SMTP server at 127.0.0.1:PORT, but holds
      back every session's greeting until a second session has connected:
      a client that sends one message at a time never gets one through
      alone, two clients at once both do.
  stall_smtp.py noquit --port-file F [--lifetime S]
      takes every message ("250" to every command, "354" to DATA) and never
      answers QUIT: the client has its verdict, and then waits.

It takes a free port and writes it to F once it listens, and exits by
itself after --lifetime seconds (default 120) or at SIGTERM.
"""
import argparse
import asyncio
import os
import signal

LOOPBACK = "127.0.0.1"


async def hang(reader, writer):
    try:
        while await reader.read(65536):
            pass
    finally:
        writer.close()


async def no_quit(reader, writer):
    try:
        writer.write(b"220 stall.test ESMTP\r\n")
        in_data = False
        while line := await reader.readline():
            if in_data:
                if line.rstrip(b"\r\n") == b".":
                    in_data = False
                    writer.write(b"250 2.0.0 Ok: queued as NOQUIT\r\n")
            else:
                verb = line[:4].upper()
                if verb == b"QUIT":
                    continue  # never answered; the client's time runs out
                in_data = verb == b"DATA"
                writer.write(b"354 go ahead\r\n" if in_data else b"250 stall.test\r\n")
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def relay(client_reader, client_writer, upstream_port, note_client=lambda data: None,
                server_may_speak=None, withheld=lambda: False):
    """Relays one session to the SMTP server at 127.0.0.1:upstream_port.
    note_client sees each piece the client sends; the server's bytes wait
    until server_may_speak (an event) is set, and are dropped once
    withheld() says so."""
    server_reader, server_writer = await asyncio.open_connection(LOOPBACK, upstream_port)

    async def client_to_server():
        while data := await client_reader.read(65536):
            note_client(data)
            server_writer.write(data)
            await server_writer.drain()
        server_writer.close()

    async def server_to_client():
        if server_may_speak is not None:
            await server_may_speak.wait()
        while data := await server_reader.read(65536):
            if withheld():
                continue
            client_writer.write(data)
            await client_writer.drain()
        client_writer.close()

    try:
        await asyncio.gather(client_to_server(), server_to_client())
    except (ConnectionError, OSError):
        pass
    finally:
        client_writer.close()
        server_writer.close()


def withholding(upstream_port):
    async def serve(client_reader, client_writer):
        state = {"in_data": False, "withhold": False, "line": b"", "tail": b""}

        def note_client(data):
            """Follows the client's commands to the end of the message: the
            "." line after DATA, or a BDAT ... LAST chunk."""
            while data and not state["withhold"]:
                if state["in_data"]:
                    state["tail"] = (state["tail"] + data)[-5:]
                    if state["tail"] == b"\r\n.\r\n":
                        state["withhold"] = True
                    return
                end = data.find(b"\n")
                if end < 0:
                    state["line"] += data
                    return
                line = (state["line"] + data[:end]).rstrip(b"\r").upper()
                state["line"], data = b"", data[end + 1:]
                if line == b"DATA":
                    state["in_data"], state["tail"] = True, b"\r\n"
                elif line.startswith(b"BDAT ") and line.endswith(b" LAST"):
                    state["withhold"] = True

        # The reply to the end of data, and all after it, never reach the client.
        await relay(client_reader, client_writer, upstream_port, note_client, withheld=lambda: state["withhold"])

    return serve


def pairing(upstream_port):
    second_session = asyncio.Event()
    sessions = 0

    async def serve(client_reader, client_writer):
        nonlocal sessions
        sessions += 1
        if sessions >= 2:
            second_session.set()
        await relay(client_reader, client_writer, upstream_port, server_may_speak=second_session)

    return serve


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["hang", "withhold", "pair", "noquit"])
    parser.add_argument("--upstream", type=int)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    handler = {"hang": lambda: hang, "noquit": lambda: no_quit, "withhold": lambda: withholding(args.upstream),
               "pair": lambda: pairing(args.upstream)}[args.mode]()
    server = await asyncio.start_server(handler, LOOPBACK, 0)
    port = server.sockets[0].getsockname()[1]
    with open(args.port_file + ".tmp", "w") as f:
        f.write(f"{port}\n")
    os.replace(args.port_file + ".tmp", args.port_file)
    loop = asyncio.get_running_loop()
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, lambda: stop.done() or stop.set_result(None))
    loop.call_later(args.lifetime, lambda: stop.done() or stop.set_result(None))
    await stop
    server.close()
    os._exit(0)  # connections still held end with the process


asyncio.run(main())
