"""The web service's request payload cipher, written apart from the library from the settings
headers' built-in tables: index character, then Base64 of the block cipher's text (five alphabet
characters per little-endian word) of AES-256-ECB over the length-prefixed, zero-padded envelope.
AES comes from the openssl command."""
import base64
import os
import re
import struct
import subprocess

_INCLUDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "SysUtils")


def _read(name):
    with open(os.path.join(_INCLUDE, name), encoding="utf-8") as f:
        return f.read()


_payload = _read("PayloadCipherSettings.h")
INDEX = re.search(r'kDefaultIndexAlphabet =\s*"([^"]*)"', _payload).group(1)
KEYS = re.findall(r'"([^"]*)"', re.search(r"kDefaultKeyTexts = \{(.*?)\};", _payload, re.S).group(1))
ALPHABET = re.search(r'kDefaultBlockAlphabet =\s*"([^"]*)"', _read("CipherSettings.h")).group(1)
_VALUE = {c: i for i, c in enumerate(ALPHABET)}
assert len(KEYS) == 50 and len(INDEX) == 62 and len(ALPHABET) == 90


def _aes(decrypt, key_text, data):
    key = (key_text.encode("latin-1") + b"\0" * 32)[:32]
    cmd = ["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key.hex()] + (["-d"] if decrypt else [])
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def _to_text(data):
    out = []
    for (w,) in struct.iter_unpack("<I", data):
        for _ in range(5):
            out.append(ALPHABET[w % 90])
            w //= 90
    return "".join(out)


def _to_words(text):
    out = b""
    for g in range(0, len(text), 5):
        w = sum(_VALUE[c] * 90 ** k for k, c in enumerate(text[g:g + 5])) % 2 ** 32
        out += struct.pack("<I", w)
    return out


def decrypt(payload):
    """The plaintext bytes of a payload; raises on anything malformed."""
    i = INDEX.index(payload[0])
    envelope = _aes(True, KEYS[i], _to_words(base64.b64decode(payload[1:]).decode("ascii")))
    (n,) = struct.unpack("<i", envelope[:4])
    if not 0 <= n <= len(envelope) - 4 or envelope[4 + n:] != b"\0" * (len(envelope) - 4 - n):
        raise ValueError("bad envelope")
    return envelope[4:4 + n]


def encrypt(plain, i=7):
    envelope = struct.pack("<i", len(plain)) + plain
    envelope += b"\0" * (-len(envelope) % 16)
    return INDEX[i] + base64.b64encode(_to_text(_aes(False, KEYS[i], envelope)).encode()).decode()
