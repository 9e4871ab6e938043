"""A "QRCode" view opened by Carvelin and never sent 111: its window image, read back through the
snapshot request, shows the loading text on 0xF0F0F0 from 50 px on, cycles through four, one, two and
three dots, and changes every 2 s, not every tick. Each picture is waited for with a deadline of
seconds, and an interval is only ever measured between two changes: when a change happened is known
to lie between the last snapshot of the old picture and the first of the new one."""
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
    # Pictures in order of appearance: [digest, extent, change window (after, before) or None].
    segments = []
    previous_start = None  # when the snapshot before the current one was asked for
    deadline = time.monotonic() + 15  # for the first picture, then for each next one
    n = 0
    while len(segments) < 5 and time.monotonic() < deadline:
        path = os.path.join(module, "shot%03d.png" % n)
        n += 1
        asked = time.monotonic()
        saved = host.request("snapshot", view=view, path=path)["saved"]
        answered = time.monotonic()
        if saved:
            digest, corner, extent = analyse(path)
            if corner != (240, 240, 240):
                check(not segments, "loading background stays once painted (%r)" % (corner,))
            elif not segments or segments[-1][0] != digest:
                # The change came after the last snapshot of the old picture was asked for and before
                # this one was answered.
                window = (previous_start, answered) if segments else None
                segments.append([digest, extent, window])
                deadline = time.monotonic() + 10
            previous_start = asked
        time.sleep(0.1)
    check(host.quit() == 0, "Carvelin ends cleanly")

    print("segments:", [(s[1], s[2] and tuple(round(t, 2) for t in s[2])) for s in segments])
    check(len(segments) == 5, "five pictures, each within 10 s of the one before: %d" % len(segments))
    changes = [s[2] for s in segments[1:]]
    # The longest each interval between two changes can have been. Five 400 ms ticks take at least
    # 1.6 s even when the first of them came late; a picture that followed every tick stays far
    # below that unless the snapshots themselves crawl.
    longest = [b[1] - a[0] for a, b in zip(changes, changes[1:])]
    check(all(t >= 1.5 for t in longest), "the image changes every 2 s, not every tick: %r" % longest)
    extents = [s[1] for s in segments]
    check(all(e and 48 <= e[0] <= 53 for e in extents), "text starts 50 px from the left: %r" % extents)
    if len(extents) == 5 and all(extents):
        # Four dots, then one, two, three, and four again: each picture's dots follow the last's,
        # from whichever picture the first snapshot caught.
        ranks = sorted(set(e[1] for e in extents))
        order = [ranks.index(e[1]) for e in extents]
        check(len(ranks) == 4 and all(b == (a + 1) % 4 for a, b in zip(order, order[1:])),
              "dots cycle four, one, two, three: %r" % [e[1] for e in extents])

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("QRCode view animation ok")
