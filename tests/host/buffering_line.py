"""A slow uplink behind a deep buffer, on loopback: a TCP relay that takes up to `buffer` bytes of
what the client sends at once (as a proxy that answers the connection itself, a firewall or a
modem does) and passes them on to the upstream port at `rate` bytes a second; the answers come back
unhindered. It runs in a thread of the check: BufferingLine(upstream_port, rate, buffer).port. The
check may change the line's rate as it goes (set_rate; 0 holds the line: nothing passes on, and the
buffer takes only what it has room for); passed counts the bytes passed on, over every connection."""
import asyncio
import socket
import threading
import time


class BufferingLine:
    def __init__(self, upstream_port, rate, buffer):
        self.upstream_port, self.rate, self.buffer = upstream_port, rate, buffer
        self.passed = 0
        self.loop = asyncio.new_event_loop()
        started = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(started,), daemon=True)
        self.thread.start()
        if not started.wait(10):
            raise RuntimeError("the buffering line did not start")

    def _run(self, started):
        asyncio.set_event_loop(self.loop)
        # A small receive window: what the client's socket may hold beyond the relay's buffer stays
        # small too (loopback would let it take megabytes more).
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        listener.bind(("127.0.0.1", 0))
        server = self.loop.run_until_complete(asyncio.start_server(self._relay, sock=listener))
        self.port = listener.getsockname()[1]
        started.set()
        self.loop.run_forever()

    def set_rate(self, rate):
        self.rate = rate

    def stop(self):
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)

    async def _relay(self, reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.upstream_port)
        except OSError:
            writer.close()
            return
        held = bytearray()
        room = asyncio.Condition()
        ended = False

        async def take():
            # Everything the client sends, as long as the buffer has room.
            nonlocal ended
            while True:
                async with room:
                    await room.wait_for(lambda: len(held) < self.buffer)
                data = await reader.read(65536)
                async with room:
                    if not data:
                        ended = True
                        room.notify_all()
                        return
                    held.extend(data)
                    room.notify_all()

        async def pace():
            # At the line's rate, in twentieths of a second.
            began, passed, rate = time.monotonic(), 0, self.rate
            while True:
                if not self.rate:
                    passed = 0  # held: nothing passes on until the line has a rate again
                    await asyncio.sleep(0.05)
                    continue
                async with room:
                    await room.wait_for(lambda: held or ended)
                    if not held and ended:
                        up_writer.write_eof()
                        return
                    piece = bytes(held[:max(1, self.rate // 20)])
                    del held[:len(piece)]
                    room.notify_all()
                if passed == 0 or rate != self.rate or time.monotonic() - began > passed / rate + 1:
                    # The line was idle or changed its pace: its pace starts again.
                    began, passed, rate = time.monotonic(), 0, self.rate
                up_writer.write(piece)
                await up_writer.drain()
                passed += len(piece)
                self.passed += len(piece)
                ahead = passed / rate - (time.monotonic() - began)
                if ahead > 0:
                    await asyncio.sleep(ahead)

        async def answer():
            while True:
                data = await up_reader.read(65536)
                if not data:
                    break
                writer.write(data)
                await writer.drain()
            writer.close()

        tasks = [asyncio.ensure_future(t()) for t in (take, pace, answer)]
        try:
            await tasks[2]
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            for t in tasks:
                t.cancel()
            up_writer.close()
            writer.close()


if __name__ == "__main__":
    # A line of its own for a peer script: buffering_line.py UPSTREAM_PORT RATE BUFFER [AFTER NEW_RATE]
    # prints its port, then passes bytes on (at NEW_RATE once AFTER bytes passed, printing "changed"
    # and the time then; a NEW_RATE of 0 holds the line) until killed; SIGUSR1 gives the line its RATE again (a held line let go).
    import signal
    import sys

    arguments = [int(a) for a in sys.argv[1:]]
    line = BufferingLine(*arguments[:3])
    signal.signal(signal.SIGUSR1, lambda *_: line.set_rate(arguments[1]))
    print(line.port, flush=True)
    slower = arguments[3:5]
    while True:
        time.sleep(0.05)
        if slower and line.passed >= slower[0]:
            line.set_rate(slower[1])
            # When it changed, for a check that times what follows from the change itself: a busy
            # machine may start the upload late, and the bytes then reach the border late too.
            print("changed %.3f" % time.time(), flush=True)
            slower = []
