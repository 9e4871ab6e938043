#!/usr/bin/env bash
# Our Triple-DES CBC against openssl on random key/IV/data triples, and the string cipher's block
# layers against openssl: the block family is AES-ECB of the envelope, the chained family
# Triple-DES CBC of the envelope with the first eight key bytes as IV. The envelope and the text
# form are built independently here, in Python, from the alphabets the tool reports.
set -euo pipefail
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: python3 missing"; exit 77; }
exec /usr/bin/python3 - "$BIN_DIR/su_tool" <<'PY'
import os, random, struct, subprocess, sys

su = sys.argv[1]
random.seed(20240611)
failures = 0

def run(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

def check(name, expected, got):
    global failures
    if expected != got:
        failures += 1
        print(f"MISMATCH: {name}: expected {expected[:64]!r} got {got[:64]!r}")

def rbytes(n):
    return bytes(random.getrandbits(8) for _ in range(n))

# Triple-DES CBC, no padding, both directions: no block, one block, many blocks (the chaining),
# and a key of three equal parts (single DES).
for i, blocks in enumerate((0, 1, 37, 5)):
    key, iv, data = rbytes(24), rbytes(8), rbytes(8 * blocks)
    if i == 3:
        key = key[:8] * 3  # single DES
    K, IV = key.hex(), iv.hex()
    ref = run(["openssl", "enc", "-des-ede3-cbc", "-nopad", "-K", K, "-iv", IV], data).stdout
    check(f"des enc {i}", ref, run([su, "des", "enc", K, IV], data).stdout)
    check(f"des dec {i}", data, run([su, "des", "dec", K, IV], ref).stdout)
    back = run(["openssl", "enc", "-d", "-des-ede3-cbc", "-nopad", "-K", K, "-iv", IV], data).stdout
    check(f"des dec of random {i}", back, run([su, "des", "dec", K, IV], data).stdout)
r = run([su, "des", "enc", "00" * 24, "00" * 8], b"twelve bytes")
check("des partial block refused", 1, r.returncode)

def alphabet(family):
    return run([su, "cipher", "alphabet", family], b"").stdout.decode("ascii")

def envelope(plain, block):
    env = struct.pack("<i", len(plain)) + plain
    return env + b"\0" * (-len(env) % block)

def to_text(data, chars):
    base, out = len(chars), []
    for (w,) in struct.iter_unpack("<I", data):
        for _ in range(5):
            out.append(chars[w % base])
            w //= base
    return "".join(out).encode("ascii")

def key_bytes(text, size):
    raw = text.encode("ascii")[:180]
    return (raw + b"\0" * size)[:size]

def printable_key():
    return "".join(random.choice("abcdefghijklmnopqrstuvwxyzABCDEF0123456789-_.") for _ in range(random.randint(1, 40)))

def plaintext(n):
    return bytes(random.randint(1, 255) for _ in range(n))

# Plain-text lengths on each side of the envelope's (4-byte length + text) block edges: 16-byte
# blocks for AES, 8-byte blocks for Triple DES, and a long text.
AES_LENGTHS = (0, 12, 13, 28, 29, 600)
DES_LENGTHS = (0, 4, 5, 12, 13, 600)

block_chars, chained_chars = alphabet("block"), alphabet("chained")
check("block alphabet size", 90, len(set(block_chars)))
check("chained alphabet size", 89, len(set(chained_chars)))

for i, (mode, n) in enumerate((mode, n) for mode in (0, 1, 2) for n in AES_LENGTHS):
    key, plain = printable_key(), plaintext(n)
    aes = "-aes-128-ecb" if mode == 0 else "-aes-256-ecb"
    size = 16 if mode == 0 else 32
    ref_bytes = run(["openssl", "enc", aes, "-nopad", "-K", key_bytes(key, size).hex()], envelope(plain, 16)).stdout
    ref_text = to_text(ref_bytes, block_chars)
    check(f"Encrypt mode {mode} #{i}", ref_text, run([su, "cipher", "enc", str(mode), key], plain).stdout)
    check(f"Decrypt mode {mode} #{i}", plain, run([su, "cipher", "dec", str(mode), key], ref_text).stdout)

# Whole-stream decryption keeps NUL bytes; a NUL after the cipher text ends it.
for i, (mode, n) in enumerate(((0, 1), (0, 3000), (1, 17), (1, 2999))):
    key, plain = printable_key(), rbytes(n)
    aes = "-aes-128-ecb" if mode == 0 else "-aes-256-ecb"
    ref_bytes = run(["openssl", "enc", aes, "-nopad", "-K", key_bytes(key, 16 if mode == 0 else 32).hex()],
                    envelope(plain, 16)).stdout
    check(f"StreamDecrypt #{i}", plain, run([su, "cipher", "stream", str(mode), key],
                                            to_text(ref_bytes, block_chars) + b"\0junk").stdout)

for i, n in enumerate(DES_LENGTHS):
    key, plain = printable_key(), plaintext(n)
    kb = key_bytes(key, 24)
    ref_bytes = run(["openssl", "enc", "-des-ede3-cbc", "-nopad", "-K", kb.hex(), "-iv", kb[:8].hex()],
                    envelope(plain, 8)).stdout
    ref_text = to_text(ref_bytes, chained_chars) if plain else b""
    check(f"StringEncrypt #{i}", ref_text, run([su, "cipher", "senc", key], plain).stdout)
    check(f"StringDecrypt #{i}", plain, run([su, "cipher", "sdec", key], ref_text).stdout)

if failures:
    sys.exit(1)
print("Triple-DES and the string cipher agree with openssl")
PY
