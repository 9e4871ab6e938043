#!/usr/bin/env bash
# The socket handle against Python socket servers on 127.0.0.1 (ports chosen at run time): a silent
# peer times out after the configured wall time while the process idles; a slow reader gets every
# byte of a large send (partial sends complete), with the socket above descriptor 1024; a peer that
# resets mid-send gives an exception, not a SIGPIPE death; a reader gets every byte in order.
set -euo pipefail
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
export PROBE="$BIN_DIR/socket_probe"
exec timeout 120 "$py" - <<'PYEOF'
import os, socket, subprocess, sys, threading, time

probe = os.environ["PROBE"]
fail = []

def server(behaviour):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind(("127.0.0.1", 0))
    s.listen(1)
    s.settimeout(60)
    result = {}
    def run():
        c, _ = s.accept()
        try:
            behaviour(c, result)
        finally:
            c.close()
            s.close()
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return s.getsockname()[1], t, result

def probe_run(*args):
    p = subprocess.run([probe] + [str(a) for a in args], capture_output=True, text=True, timeout=90)
    return p.returncode, p.stdout.strip()

# Silent peer: the wall-time limit holds and the waiting costs no CPU.
def silent(c, r):
    time.sleep(5)
port, t, _ = server(silent)
rc, out = probe_run("read", port, 10, 2500, 0)
print("silent:", rc, out)
if rc != 2 or "recv select() the time limit expired 127.0.0.1(%d)" % port not in out:
    fail.append("silent peer")
else:
    ms = int(out.split("ms=")[1].split()[0]); cpu = int(out.split("cpu_ms=")[1])
    if not (2500 <= ms < 3500) or cpu > 500:
        fail.append("silent peer timing ms=%d cpu=%d" % (ms, cpu))

# Slow reader: a large send goes out in many partial sends; fd above 1024.
SIZE = 8 * 1024 * 1024
def slow_reader(c, r):
    got = bytearray()
    while True:
        b = c.recv(65536)
        if not b:
            break
        got += b
        if len(got) < 256 * 1024:
            time.sleep(0.01)
    r["data"] = bytes(got)
port, t, res = server(slow_reader)
rc, out = probe_run("send", port, SIZE, 10000, 1100)
t.join(60)
print("slow reader:", rc, out)
expected = bytes(i % 251 for i in range(SIZE))
if rc != 0 or res.get("data") != expected:
    fail.append("partial sends (got %d bytes)" % len(res.get("data", b"")))
if rc == 0 and int(out.split("fd=")[1]) <= 1024:
    fail.append("descriptor not above 1024")

# Reset mid-send: an exception with the send text, not a dead process.
def resetter(c, r):
    c.recv(100000)
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
port, t, _ = server(resetter)
rc, out = probe_run("send", port, 64 * 1024 * 1024, 10000, 0)
print("reset:", rc, out)
if rc != 2 or not out.startswith("ERROR send() ("):
    fail.append("reset mid-send")

# Reader: every byte arrives in order, through the memory-stream path.
def writer(c, r):
    data = bytes(i % 251 for i in range(3 * 1024 * 1024 + 7))
    for i in range(0, len(data), 100000):
        c.sendall(data[i:i + 100000])
    time.sleep(0.5)
port, t, _ = server(writer)
n = 3 * 1024 * 1024 + 7
rc, out = probe_run("read", port, n, 10000, 1100)
print("reader:", rc, out)
if rc != 0 or out.split()[2] != "sum=%d" % sum(i % 251 for i in range(n)):
    fail.append("read")

if fail:
    print("FAILED:", ", ".join(fail))
    sys.exit(1)
print("OK")
PYEOF
