"""A "QRCode" view opened by Carvelin and never sent 111: its window image, read back through the
snapshot request every 100 ms for eight and a half seconds, shows the loading text on 0xF0F0F0 from
50 px on, cycles through four, one, two and three dots and changes every 2 s, not every tick."""
import hashlib
import os
import shutil
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin  # noqa: E402

bin_dir = os.environ["BIN_DIR"]
library = os.path.join(bin_dir, "..", "lib", "libStrandel.so")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def analyse(path):
    """Digest of the image, its corner colour and the horizontal extent of its dark pixels."""
    image = Image.open(path).convert("RGB")
    pixels = image.load()
    dark = [x for y in range(image.height) for x in range(image.width) if sum(pixels[x, y]) < 450]
    extent = (min(dark), max(dark)) if dark else None
    return hashlib.sha1(image.tobytes()).hexdigest(), pixels[5, 5], extent


with tempfile.TemporaryDirectory() as module:
    lib_copy = os.path.join(module, "libStrandel.so")
    shutil.copy(library, lib_copy)
    host = Carvelin(os.path.join(bin_dir, "Carvelin"), lib_copy)
    host.request("parent", id=0, x=40, y=30, width=300, height=200)
    view = host.request("open", mode="QRCode", parent=0)["view"]
    check(view, "QRCode view opened")
    start = time.monotonic()
    shots = []
    n = 0
    while time.monotonic() - start < 8.5:
        path = os.path.join(module, "shot%03d.png" % n)
        n += 1
        if host.request("snapshot", view=view, path=path)["saved"]:
            shots.append((time.monotonic() - start, path))
        time.sleep(0.1)
    check(host.quit() == 0, "Carvelin ends cleanly")

    # Segments of one window image, from the first loading picture on.
    segments = []  # [start time, digest, extent]
    for t, path in shots:
        digest, corner, extent = analyse(path)
        if corner != (240, 240, 240):
            check(not segments, "loading background stays once painted (%.2f s: %r)" % (t, corner))
            continue
        if not segments or segments[-1][1] != digest:
            segments.append([t, digest, extent])
    print("segments:", [(round(s[0], 2), s[2]) for s in segments])
    check(len(segments) >= 5, "five pictures in 8.5 s: %d" % len(segments))
    gaps = [b[0] - a[0] for a, b in zip(segments, segments[1:])]
    check(all(1.6 <= g <= 2.4 for g in gaps), "the image changes every 2 s: %r" % gaps)
    extents = [s[2] for s in segments]
    check(all(e and 48 <= e[0] <= 53 for e in extents), "text starts 50 px from the left: %r" % extents)
    if len(extents) >= 5 and all(extents):
        right = [e[1] for e in extents[:5]]
        # four dots, then one, two, three, and four again.
        check(right[1] < right[2] < right[3] < right[0] and right[4] == right[0],
              "dots cycle four, one, two, three: %r" % right)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("QRCode view animation ok")
