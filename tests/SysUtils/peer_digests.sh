#!/usr/bin/env bash
# HMAC-SHA1 against RFC 2202 and `openssl dgst -sha1 -hmac` (text keys) / `-mac HMAC -macopt
# hexkey:` (binary keys) on random keys and data; MD5 texts against `md5sum` and
# `openssl dgst -md5 -binary | base64`.
set -euo pipefail
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
command -v md5sum >/dev/null || { echo "SKIP: md5sum missing"; exit 77; }
command -v base64 >/dev/null || { echo "SKIP: base64 missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: python3 missing"; exit 77; }
exec /usr/bin/python3 - "$BIN_DIR/su_tool" <<'PY'
import random, subprocess, sys

su = sys.argv[1]
random.seed(20240612)
failures = 0

def run(cmd, data, shell=False):
    r = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, shell=shell)
    if r.returncode != 0:
        raise SystemExit(f"{cmd} failed: {r.stderr.decode(errors='replace')}")
    return r.stdout

def check(name, expected, got):
    global failures
    if expected != got:
        failures += 1
        print(f"MISMATCH: {name}: expected {expected!r} got {got!r}")

def rbytes(n):
    return bytes(random.getrandbits(8) for _ in range(n))

def ours_hmac(key, data):
    return run([su, "hmac", key.hex()], data).hex()

def openssl_digest(out):
    # "HMAC-SHA1(stdin)= <hex>" or "SHA1(stdin)= <hex>": the hex after the last space.
    return out.decode().strip().split()[-1]

# RFC 2202 section 3.
rfc = [
    (b"\x0b" * 20, b"Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"),
    (b"Jefe", b"what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"),
    (b"\xaa" * 20, b"\xdd" * 50, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"),
    (bytes(range(1, 26)), b"\xcd" * 50, "4c9007f4026250c6bc8414f9bf50c86c2d7235da"),
    (b"\x0c" * 20, b"Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key - Hash Key First", "aa4ae5e15272d00e95705637ce8a3b55ed402112"),
    (b"\xaa" * 80, b"Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
     "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"),
]
for i, (key, data, digest) in enumerate(rfc, 1):
    check(f"RFC 2202 case {i}", digest, ours_hmac(key, data))

# Random text keys (as a signing secret would be) through -hmac, binary keys through hexkey;
# key lengths around the 64-byte block, data lengths around SHA-1's padding boundaries.
for i in range(60):
    n = random.choice([0, 1, 55, 56, 63, 64, 65, 119, 120, 128, random.randint(0, 5000)])
    data = rbytes(n)
    klen = random.choice([1, 20, 63, 64, 65, 100, random.randint(1, 200)])
    if i % 2:
        key = "".join(random.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/=") for _ in range(klen))
        ref = openssl_digest(run(["openssl", "dgst", "-sha1", "-hmac", key], data))
        check(f"hmac text key #{i} ({klen}, {n})", ref, ours_hmac(key.encode(), data))
    else:
        key = rbytes(klen)
        ref = openssl_digest(run(["openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt", "hexkey:" + key.hex()], data))
        check(f"hmac binary key #{i} ({klen}, {n})", ref, ours_hmac(key, data))

# MD5 in both text forms.
for i in range(40):
    data = rbytes(random.choice([0, 1, 3, 55, 56, 64, 65, random.randint(0, 100000)]))
    ref_hex = run(["md5sum"], data).decode().split()[0].upper().encode()
    check(f"md5 hex #{i}", ref_hex, run([su, "md5", "hex"], data))
    ref_b64 = run("openssl dgst -md5 -binary | base64", data, shell=True).strip()
    check(f"md5 b64 #{i}", ref_b64, run([su, "md5", "b64"], data))

if failures:
    sys.exit(1)
print("HMAC-SHA1 and MD5 agree with RFC 2202, openssl and md5sum")
PY
