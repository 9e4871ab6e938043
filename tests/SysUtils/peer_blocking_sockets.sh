#!/usr/bin/env bash
# The blocking socket classes and the UDP receiver window against Python sockets on 127.0.0.1
# (ports chosen at run time): our client echoes a megabyte through a Python server; a Python client
# reaches our listener, which reports the client's own address and port; datagrams from two Python
# sockets reach our window's observer with each sender's port and the exact bytes.
set -euo pipefail
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
export PROBE="$BIN_DIR/blocking_socket_probe"
exec timeout 120 "$py" - <<'PYEOF'
import os, socket, subprocess, sys, threading

probe = os.environ["PROBE"]
fail = []

# Our client against a Python echo server.
SIZE = 1024 * 1024
srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(60)
def echo():
    c, _ = srv.accept()
    with c:
        while True:
            b = c.recv(65536)
            if not b:
                break
            c.sendall(b)
t = threading.Thread(target=echo, daemon=True)
t.start()
p = subprocess.run([probe, "echo", str(srv.getsockname()[1]), str(SIZE)], capture_output=True, text=True, timeout=60)
print("echo:", p.returncode, p.stdout.strip())
if p.returncode != 0 or p.stdout.strip() != "ok":
    fail.append("echo")
srv.close()

# A Python client against our listener.
p = subprocess.Popen([probe, "accept"], stdout=subprocess.PIPE, text=True)
port = int(p.stdout.readline().split()[1])
c = socket.create_connection(("127.0.0.1", port), timeout=30)
peer = p.stdout.readline().split()
print("accept:", peer, c.getsockname())
if peer != ["peer", "127.0.0.1", str(c.getsockname()[1])]:
    fail.append("accepted peer address")
c.sendall(b"ping")
if c.recv(4) != b"ping":
    fail.append("answer")
c.close()
if p.wait(timeout=30) != 0:
    fail.append("accept exit")

# Datagrams from two Python sockets.
p = subprocess.Popen([probe, "udp", "3"], stdout=subprocess.PIPE, text=True)
port = int(p.stdout.readline().split()[1])
a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); a.bind(("127.0.0.1", 0))
b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); b.bind(("127.0.0.1", 0))
sent = [(a, b"alpha"), (b, bytes(range(256))), (a, b"\x00")]
for s, data in sent:
    s.sendto(data, ("127.0.0.1", port))
lines = [p.stdout.readline().split() for _ in sent]
print("udp:", [l[:3] for l in lines])
for (s, data), line in zip(sent, lines):
    if line != ["from", "127.0.0.1", str(s.getsockname()[1]), data.hex()]:
        fail.append("datagram %r" % data[:8])
if p.wait(timeout=30) != 0:
    fail.append("udp exit")

if fail:
    print("FAILED:", ", ".join(fail))
    sys.exit(1)
print("OK")
PYEOF
