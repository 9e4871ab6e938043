#!/usr/bin/python3
"""Draws the upload list's nine button images (start, stop and delete; 0 normal, 1 under the
pointer, 2 pressed) as 20 x 20 RGBA PNGs into the folder given (default: Strandel/UploadList/icon).
The PNGs are committed; run this only to change them."""
import os
import sys

from PIL import Image, ImageDraw

SIZE = 20
SCALE = 4  # drawn large and reduced, for smooth edges
SHADES = {
    "start": [(23, 155, 234), (12, 122, 200), (8, 92, 160)],
    "stop": [(240, 150, 40), (215, 120, 20), (180, 95, 10)],
    "delete": [(150, 150, 150), (230, 70, 70), (190, 40, 40)],
}


def draw(kind, colour):
    big = SIZE * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    pen = ImageDraw.Draw(image)
    width = 2 * SCALE
    pen.ellipse((SCALE, SCALE, big - SCALE, big - SCALE), outline=colour + (255,), width=width)
    c = big // 2
    if kind == "start":
        pen.polygon([(c - 3 * SCALE, c - 4 * SCALE), (c - 3 * SCALE, c + 4 * SCALE), (c + 4 * SCALE, c)], fill=colour + (255,))
    elif kind == "stop":
        for x in (c - 3 * SCALE, c + SCALE):
            pen.rectangle((x, c - 4 * SCALE, x + 2 * SCALE, c + 4 * SCALE), fill=colour + (255,))
    else:
        d = 3 * SCALE
        pen.line((c - d, c - d, c + d, c + d), fill=colour + (255,), width=width)
        pen.line((c - d, c + d, c + d, c - d), fill=colour + (255,), width=width)
    return image.resize((SIZE, SIZE), Image.LANCZOS)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "Strandel", "UploadList", "icon")
    os.makedirs(folder, exist_ok=True)
    for kind, shades in SHADES.items():
        for n, colour in enumerate(shades):
            draw(kind, colour).save(os.path.join(folder, "%s%d.png" % (kind, n)), optimize=True)


if __name__ == "__main__":
    main()
