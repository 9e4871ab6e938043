#!/usr/bin/env bash
# The request payload cipher against an independent other end built from openssl and Python: it
# takes the built-in key table and index alphabet from the settings header, deciphers our payloads
# (index character, Base64, five alphabet characters per word, AES-256-ECB of the length-prefixed
# envelope) and enciphers payloads of its own for us to decipher. The other end is the work server
# fake's (tests/fakes/work_cipher.py).
set -euo pipefail
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: python3 missing"; exit 77; }
exec /usr/bin/python3 - "$BIN_DIR/su_tool" <<'PY'
import os, random, subprocess, sys

su = sys.argv[1]
random.seed(20240613)
failures = 0

def run(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

def check(name, expected, got):
    global failures
    if expected != got:
        failures += 1
        print(f"MISMATCH: {name}: expected {expected[:60]!r} got {got[:60]!r}")

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "tests", "fakes"))
from work_cipher import decrypt as their_decrypt, encrypt as their_encrypt

def plaintext():
    n = random.choice([0, 1, 12, 13, 28, 29, random.randint(0, 3000)])
    return bytes(random.randint(1, 255) for _ in range(n))

seen = set()
for i in range(60):
    plain = plaintext()
    payload = run([su, "payload", "enc"], plain).stdout.decode("ascii")
    seen.add(payload[0])
    try:
        check(f"ours -> theirs #{i}", plain, their_decrypt(payload))
    except Exception as e:
        failures += 1
        print(f"MISMATCH: ours -> theirs #{i}: {e}")
if len(seen) < 10:
    failures += 1
    print(f"MISMATCH: 60 payloads used only the keys {sorted(seen)}")

for i in range(50):
    plain = plaintext() or b"x"
    check(f"theirs (key {i}) -> ours", plain, run([su, "payload", "dec"], their_encrypt(plain, i).encode()).stdout)

if failures:
    sys.exit(1)
print("request payloads agree with an openssl-built other end in both directions")
PY
