#!/usr/bin/env python3
"""An independent implementation of the object-key layout, written from its description:

    key = d1/d2/b1/b2/path, where the name is the first path component,
    crc = CRC-32 (zlib) of the first n bytes of the name's UTF-16LE encoding, n = its length in
          UTF-16 units; d1 = (crc & 0xFFF) >> 6, d2 = crc & 0x3F;
    b1, b2 = h*31+byte mod 101 and h*37+byte mod 103 over the name's GB18030 bytes, bytes signed,
          32-bit wrap, the remainder of a truncating division made non-negative.

Usage: cloud_path.py generate N SEED > paths   |   cloud_path.py keys < paths > keys
"""
import random
import sys
import zlib


def bucket(data, multiplier, divisor):
    h = 0
    for b in data:
        signed = b - 256 if b >= 128 else b
        h = (h * multiplier + signed) & 0xFFFFFFFF
    if h >= 0x80000000:
        h -= 0x100000000
    r = abs(h) % divisor
    if h < 0:
        r = -r
    if r < 0:
        r += divisor
    return r


def key_of(path, obj_type=""):
    if obj_type.upper() == "DEBUG":
        return path
    if ":" in path:
        rel = path[path.rfind("\\") + 1:]
        name = rel
    else:
        rel = path.replace("\\", "/")
        name = rel.split("/", 1)[0]
    if name == "OSS_TEMP_DIR":
        return rel
    utf16 = name.encode("utf-16-le")
    crc = zlib.crc32(utf16[: len(utf16) // 2])
    d1, d2 = (crc & 0xFFF) >> 6, crc & 0x3F
    gb = name.encode("gb18030")
    return "/".join(str(x) for x in (d1, d2, bucket(gb, 31, 101), bucket(gb, 37, 103))) + "/" + rel


def random_uid(rng):
    parts = ["1", "2", "840"] + [str(rng.randint(0, 10 ** rng.randint(1, 9))) for _ in range(rng.randint(2, 8))]
    return ".".join(parts)[:64]


def random_chinese(rng):
    return "".join(chr(rng.randint(0x4E00, 0x9FA5)) for _ in range(rng.randint(1, 6)))


def generate(count, seed):
    rng = random.Random(seed)
    for i in range(count):
        kind = i % 10
        study = random_uid(rng)
        if kind == 7:
            study = random_chinese(rng) + study
        elif kind == 8:
            study = random_chinese(rng)
        path = "%s/%s/%s.dcm" % (study, random_uid(rng), random_uid(rng))
        if kind == 9:
            path = path.replace("/", "\\")
        yield path


def main():
    if sys.argv[1] == "generate":
        for p in generate(int(sys.argv[2]), int(sys.argv[3])):
            print(p)
    elif sys.argv[1] == "keys":
        obj_type = sys.argv[2] if len(sys.argv) > 2 else ""
        for line in sys.stdin.read().splitlines():
            print(key_of(line, obj_type))


if __name__ == "__main__":
    main()
