"""Pixel probes with PIL on what draw_tool renders through the drawing layer, and decoding of one
picture saved by ImageMagick in five formats, compared with PIL's pixels."""
import json
import os
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops

draw_tool = os.path.join(os.environ["BIN_DIR"], "draw_tool")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    out = subprocess.run([draw_tool] + list(args), capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("draw_tool %s failed: %s" % (args, out.stderr))
    return json.loads(out.stdout)


def box(image, colour):
    """Bounding box (left, top, right, bottom exclusive) of the pixels of one colour."""
    xs, ys = [], []
    for y in range(image.height):
        for x in range(image.width):
            if image.getpixel((x, y)) == colour:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


BLACK, RED, WHITE = (0, 0, 0), (255, 0, 0), (255, 255, 255)

with tempfile.TemporaryDirectory() as work:
    def scene(name):
        path = os.path.join(work, name + ".png")
        report = run("scene", name, path)
        return Image.open(path).convert("RGB"), report

    # Rectangle (10,10)-(30,25): the outline covers 21 x 16 pixels, the fill the inside.
    image, _ = scene("rect")
    check(box(image, BLACK) == (10, 10, 31, 26), "outline covers (w+1)x(h+1): %r" % (box(image, BLACK),))
    check(box(image, RED) == (11, 11, 30, 25), "fill inside the outline: %r" % (box(image, RED),))
    image, _ = scene("outline-only")
    check(box(image, RED) is None and box(image, BLACK) == (10, 10, 31, 26), "brush -1 only outlines")
    check(image.getpixel((20, 17)) == WHITE, "brush -1 leaves the inside")
    image, _ = scene("fill-only")
    check(box(image, BLACK) is None and box(image, RED) == (10, 10, 30, 25), "pen -1 only fills: %r" % (box(image, RED),))

    # Opacity 0.5: alpha 127 of red over white.
    image, _ = scene("opacity")
    expected = round(255 * (1 - 127 / 255))
    r, g, b = image.getpixel((10, 10))
    check(r == 255 and abs(g - expected) <= 1 and abs(b - expected) <= 1, "opacity blend %r" % ((r, g, b),))

    # Dashed line: only fully on or off pixels, with gaps; the solid slanted line is anti-aliased.
    image, _ = scene("dash")
    row = [image.getpixel((x, 10)) for x in range(image.width)]
    check(set(row) <= {BLACK, WHITE}, "dashed line has no partial pixels: %r" % (set(row) - {BLACK, WHITE},))
    check(row.count(BLACK) > 30 and row[2:98].count(WHITE) > 10, "dashes and gaps")
    slanted = {image.getpixel((x, y)) for x in range(image.width) for y in range(25, 45)}
    check(len(slanted - {BLACK, WHITE}) > 0, "solid line anti-aliased")

    # Text wider than its rectangle starts left of it.
    image, report = scene("text-center")
    left, top, right, bottom = report["covered"]
    check(left < 40 and right > 60, "over-wide text covers beyond both sides: %r" % (report,))
    inked = [x for x in range(0, 40) for y in range(image.height) if image.getpixel((x, y)) != WHITE]
    check(inked, "ink left of the rectangle")

    # Chinese glyphs in "Microsoft YaHei": real and different glyphs, not empty or the same box.
    zhong, _ = scene("glyph-zhong")
    wen, _ = scene("glyph-wen")
    ink = lambda im: sum(1 for p in im.getdata() if p != WHITE)
    check(ink(zhong) > 40 and ink(wen) > 40, "glyphs drawn")
    check(ImageChops.difference(zhong, wen).getbbox() is not None, "two characters give two different glyphs")

    # One picture saved by ImageMagick in each format decodes to PIL's pixels; the device-context
    # path gives the same pixels as the direct one.
    convert = "/usr/bin/convert"
    source = os.path.join(work, "source.png")
    subprocess.run([convert, "-size", "37x23", "gradient:red-blue", "-fill", "lime", "-draw", "rectangle 5,5 15,12",
                    "-fill", "white", "-draw", "circle 28,11 32,15", "PNG24:" + source], check=True)
    for ext, tolerance in (("png", 0), ("jpg", 1), ("bmp", 0), ("gif", 0), ("tiff", 0), ("ico", 0)):
        picture = os.path.join(work, "picture." + ext)
        subprocess.run([convert, source, picture], check=True)
        reference = Image.open(picture).convert("RGB")
        for mode in ("", "stream", "dc"):
            out = os.path.join(work, "out-%s-%s.png" % (ext, mode))
            args = ["decode", picture, out] + ([mode] if mode else [])
            size = run(*args)
            decoded = Image.open(out).convert("RGB")
            check((size["width"], size["height"]) == reference.size, "%s %s size" % (ext, mode))
            worst = max(ImageChops.difference(decoded, reference).getextrema(), key=lambda e: e[1])[1]
            check(worst <= tolerance, "%s %s decodes within %d (worst %d)" % (ext, mode, tolerance, worst))

    # TIFF with alpha of both kinds: the decoder's pixels are premultiplied once, so drawn over black
    # they are PIL's straight colours times alpha (a green of alpha 0.5 gives half green, not a quarter).
    for kind in ("unassociated", "associated"):
        picture = os.path.join(work, "alpha-%s.tif" % kind)
        subprocess.run([convert, "-size", "16x8", "xc:rgba(0,255,0,0.5)", "-fill", "rgba(255,128,0,0.25)", "-draw",
                        "rectangle 8,0 15,7", "-define", "tiff:alpha=" + kind, picture], check=True)
        reference = Image.open(picture).convert("RGBA")
        expected = Image.new("RGB", reference.size)
        expected.putdata([tuple((c * p[3] + 127) // 255 for c in p[:3]) for p in reference.getdata()])
        for mode in ("", "stream"):
            out = os.path.join(work, "alpha-%s-%s.png" % (kind, mode))
            run(*(["decode", picture, out] + ([mode] if mode else [])))
            decoded = Image.open(out).convert("RGB")
            worst = max(ImageChops.difference(decoded, expected).getextrema(), key=lambda e: e[1])[1]
            check(worst <= 1, "%s alpha TIFF %s premultiplied once (worst %d, %r for %r)"
                  % (kind, mode, worst, decoded.getpixel((0, 0)), expected.getpixel((0, 0))))

sys.exit(1 if failures else 0)
