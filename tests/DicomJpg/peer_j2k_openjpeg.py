"""Our JPEG 2000 code-streams against the OpenJPEG tools: opj_decompress gives back our input
exactly, opj_dump shows the coding parameters, and our decoder reads opj_compress output exactly.
Tiny and odd-sized frames included."""
import os
import re
import shutil
import subprocess
import sys

import numpy as np

from peer_common import run, test_pattern, work_dir

tool = sys.argv[1]
tmp = work_dir()
failures = []

# rows, columns, bits, samples
CASES = [(1, 1, 8, 1), (3, 5, 8, 1), (2, 3, 8, 3), (7, 13, 12, 1), (64, 64, 16, 1), (37, 29, 8, 3),
         (130, 70, 12, 1), (2, 300, 8, 3), (101, 99, 16, 3), (65, 67, 10, 1)]


def interleaved_to_planar(data, samples):
    return np.ascontiguousarray(np.moveaxis(data.reshape(-1, samples), 1, 0)).tobytes()


for rows, columns, bits, samples in CASES:
    label = f"{rows}x{columns} bits {bits} samples {samples}"
    dtype = np.dtype("<u2") if bits > 8 else np.dtype(np.uint8)
    pixels = test_pattern(1, rows, columns, samples, bits, seed=rows * columns).astype(dtype)
    raw = os.path.join(tmp, "in.raw")
    pixels.tofile(raw)
    prefix = os.path.join(tmp, "ours")
    run([tool, "j2k-encode", str(rows), str(columns), str(bits), str(samples), "1", "100", raw, prefix])
    ours = os.path.join(tmp, "ours.j2k")
    os.replace(prefix + ".0", ours)

    # opj_decompress must give back the input (planar little-endian raw output).
    out = os.path.join(tmp, "opj.rawl")
    run(["opj_decompress", "-i", ours, "-o", out])
    with open(out, "rb") as fh:
        got = fh.read()
    if got != interleaved_to_planar(pixels, samples):
        failures.append(f"{label}: opj_decompress differs from our input")

    # The coding parameters as opj_dump reads them.
    dump = run(["opj_dump", "-i", ours]).stdout.decode(errors="replace")
    levels = 6
    while levels > 0 and (1 << levels) > min(rows, columns):
        levels -= 1
    expect = {
        "numcomps": str(samples), "prec": str(bits), "sgnd": "0", "prg": "0x1", "numlayers": "5",
        "mct": "1" if samples == 3 else "0", "numresolutions": str(levels + 1), "qmfbid": "1", "numgbits": "2",
    }
    for key, value in expect.items():
        found = set(re.findall(r"\b" + key + r"=(\w+)", dump))
        if found != {value}:
            failures.append(f"{label}: opj_dump {key}={sorted(found)}, expected {value}")
    with open(ours, "rb") as fh:
        head = fh.read(4)
    if head != b"\xff\x4f\xff\x51":
        failures.append(f"{label}: code-stream does not start with SOC SIZ")

    # Our decoder on opj_compress output (reversible, several layers and levels).
    planar = os.path.join(tmp, "planar.rawl")
    with open(planar, "wb") as fh:
        fh.write(interleaved_to_planar(pixels, samples))
    theirs = os.path.join(tmp, "theirs.j2k")
    args = ["opj_compress", "-i", planar, "-o", theirs, "-F", f"{columns},{rows},{samples},{bits},u"]
    resolutions = min(6, levels + 1)
    if resolutions >= 1:
        args += ["-n", str(max(1, resolutions))]
    if rows * columns > 64:
        args += ["-r", "20,5,1"]
    run(args)
    decoded = os.path.join(tmp, "theirs.raw")
    run([tool, "j2k-decode", str(rows), str(columns), str(bits), str(samples), decoded, theirs])
    with open(decoded, "rb") as fh:
        if fh.read() != pixels.tobytes():
            failures.append(f"{label}: our decoder differs on opj_compress output")
    print("ok" if not failures else "..", label)

# A truncated code-stream fails with the codec's error text.
pixels = test_pattern(1, 64, 64, 1, 8, seed=3)
raw = os.path.join(tmp, "in.raw")
pixels.tofile(raw)
prefix = os.path.join(tmp, "t")
run([tool, "j2k-encode", "64", "64", "8", "1", "1", "100", raw, prefix])
with open(prefix + ".0", "rb") as fh:
    stream = fh.read()
with open(prefix + ".cut", "wb") as fh:
    fh.write(stream[:len(stream) // 2])
result = subprocess.run([tool, "j2k-decode", "64", "64", "8", "1", os.path.join(tmp, "t.raw"), prefix + ".cut"],
                        capture_output=True)
if result.returncode == 0 or b"JPEG 2000 codec error" not in result.stderr:
    failures.append("truncated code-stream: " + result.stderr.decode(errors="replace"))
else:
    print("ok truncated code-stream fails:", result.stderr.decode(errors="replace").strip().splitlines()[-1])

shutil.rmtree(tmp, ignore_errors=True)
for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
