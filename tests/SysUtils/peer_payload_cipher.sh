#!/usr/bin/env bash
# The request payload cipher against an independent other end built from openssl and Python: it
# takes the built-in key table and index alphabet from the settings header, deciphers our payloads
# (index character, Base64, five alphabet characters per word, AES-256-ECB of the length-prefixed
# envelope) and enciphers payloads of its own for us to decipher.
set -euo pipefail
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: python3 missing"; exit 77; }
exec /usr/bin/python3 - "$BIN_DIR/su_tool" "$SOURCE_DIR/include/SysUtils/PayloadCipherSettings.h" <<'PY'
import base64, random, re, struct, subprocess, sys

su, header = sys.argv[1], open(sys.argv[2]).read()
random.seed(20240613)
failures = 0

index_alphabet = re.search(r'kDefaultIndexAlphabet =\s*"([^"]*)"', header).group(1)
table = re.search(r"kDefaultKeyTexts = \{(.*?)\};", header, re.S).group(1)
keys = re.findall(r'"([^"]*)"', table)
assert len(keys) == 50 and len(index_alphabet) == 62, (len(keys), len(index_alphabet))

def run(cmd, data):
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

def check(name, expected, got):
    global failures
    if expected != got:
        failures += 1
        print(f"MISMATCH: {name}: expected {expected[:60]!r} got {got[:60]!r}")

chars = run([su, "cipher", "alphabet", "block"], b"").stdout.decode("ascii")
value = {c: i for i, c in enumerate(chars)}

def aes(direction, key_text, data):
    key = (key_text.encode("ascii") + b"\0" * 32)[:32]
    cmd = ["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key.hex()] + (["-d"] if direction == "dec" else [])
    r = run(cmd, data)
    assert r.returncode == 0
    return r.stdout

def words_to_text(data):
    out = []
    for (w,) in struct.iter_unpack("<I", data):
        for _ in range(5):
            out.append(chars[w % 90])
            w //= 90
    return "".join(out)

def text_to_words(text):
    out = b""
    for g in range(0, len(text), 5):
        w = sum(value[c] * 90 ** k for k, c in enumerate(text[g:g + 5])) % 2 ** 32
        out += struct.pack("<I", w)
    return out

def their_decrypt(payload):
    i = index_alphabet.index(payload[0])
    assert i < 50
    env = aes("dec", keys[i], text_to_words(base64.b64decode(payload[1:]).decode("ascii")))
    (n,) = struct.unpack("<i", env[:4])
    assert 0 <= n <= len(env) - 4 and env[4 + n:] == b"\0" * (len(env) - 4 - n), "bad envelope"
    return env[4:4 + n]

def their_encrypt(plain, i):
    env = struct.pack("<i", len(plain)) + plain
    env += b"\0" * (-len(env) % 16)
    return index_alphabet[i] + base64.b64encode(words_to_text(aes("enc", keys[i], env)).encode()).decode()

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
