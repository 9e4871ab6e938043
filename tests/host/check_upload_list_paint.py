"""Probes the upload list's back-buffer pictures (written by UploadListViewPeer.BackBufferPictures)
with PIL: background, border lines, colours of the bars, state texts and scroll thumb, and the
widths of the texts against PIL's own rendering of the expected text in the same font."""
import os
import sys

from PIL import Image, ImageFont

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks  # noqa: E402

folder = sys.argv[1]
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
checks = Checks()
check = checks.check


def load(name):
    image = Image.open(os.path.join(folder, name)).convert("RGB")
    return image, image.load()


def near(width, expected):
    """Widths of one text from two font engines: within 3 px or 3 %."""
    return abs(width - expected) <= max(3, 0.03 * expected)


def text_width(text, size):
    left, _, right, _ = ImageFont.truetype(FONT, size).getbbox(text)
    return right - left


def extent(pixels, box, is_ink):
    """Horizontal and vertical extent of the ink pixels in box (x0, y0, x1, y1), or None."""
    xs, ys = [], []
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            if is_ink(pixels[x, y]):
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs), max(ys)) if xs else None


def has_colour(pixels, box, colour):
    return any(pixels[x, y] == colour for y in range(box[1], box[3]) for x in range(box[0], box[2]))


BACK = (245, 245, 245)
LINE = (220, 220, 220)
WHITE = (255, 255, 255)


def centred_text(name, text):
    image, px = load(name)
    w, h = image.size
    check(px[5, h // 2] == BACK and px[w - 5, 5] == BACK, "%s: background 0xF5F5F5" % name)
    top = [px[x, 0] for x in range(1, w - 1)]
    check(all(p == LINE for p in top), "%s: top border line in 0xDCDCDC" % name)
    check(all(px[0, y] != LINE and px[w - 1, y] != LINE for y in range(1, h)), "%s: no left or right border" % name)
    check(all(px[x, h - 1] != LINE for x in range(w)), "%s: no bottom border" % name)
    box = extent(px, (0, 1, w, h), lambda p: p != BACK)
    if not box:
        check(False, "%s: no text" % name)
        return
    expected = text_width(text, 16)
    width = box[2] - box[0] + 1
    check(near(width, expected), "%s: text %d px wide, PIL's %r %d px" % (name, width, text, expected))
    cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
    check(abs(cx - w / 2) <= 3 and abs(cy - h / 2) <= 4, "%s: text centred, centre at (%.1f, %.1f)" % (name, cx, cy))
    darkest = min(px[x, y] for y in range(box[1], box[3] + 1) for x in range(box[0], box[2] + 1))
    check(darkest == (144, 144, 144), "%s: text in 0x909090, darkest %r" % (name, darkest))


centred_text("empty.png", "您上传的数据将会出现在这里")
centred_text("loading.png", "加载列表，请稍候....7/10")

# Six rows of 55 px in 800 x 330, newest on top: receiving, waiting, paused at 30 %, uploading at
# 42.7 %, finished, failed.
image, px = load("states.png")
ROW = 55


def row_box(row, x0, x1):
    return (x0, row * ROW, x1, row * ROW + ROW - 1)


check(has_colour(px, row_box(0, 570, 660), (128, 128, 128)), "receiving: grey state text")
check(all(px[x, y] == WHITE for y in range(5, 50) for x in range(670, 720)), "receiving: no buttons")
for row in (1, 2):
    check(has_colour(px, row_box(row, 600, 655), (234, 155, 23)), "waiting row %d: bold 0x179BEA text" % row)
check(has_colour(px, row_box(4, 600, 655), (0, 128, 0)), "finished: bold 0x008000 text")
check(has_colour(px, row_box(5, 310, 655), (255, 0, 0)), "failed: red error text")
check(extent(px, row_box(5, 655, 689), lambda p: p != WHITE) is None and extent(px, row_box(5, 690, 710), lambda p: p != WHITE),
      "failed: a delete button only")

# The bar reaches x = trunc(800 x 0.427) = 341, where its outline lies.
BAR = (181, 222, 255)
y = 3 * ROW + 3
run = [x for x in range(800) if px[x, y] == BAR]
check(run == list(range(0, 342)), "uploading bar over x 0..341 in (181,222,255): %s" % (run[:1] + run[-1:]))
progress = "上传中...42%，剩余时间:00:01:05 (12.5KB/s)"
grey_ink = lambda p: p not in (BAR, WHITE) and max(p) - min(p) < 40 and p[0] < 200
box = extent(px, (300, 3 * ROW + 5, 655, 4 * ROW - 3), grey_ink)
if box:
    width = box[2] - box[0] + 1
    check(abs(box[0] - 310) <= 2, "progress text starts at x 310: %d" % box[0])
    check(near(width, text_width(progress, 13)),
          "progress text %d px wide, PIL's %d for %r" % (width, text_width(progress, 13), progress))
else:
    check(False, "no progress text")

PAUSED = (236, 236, 236)
y = 2 * ROW + 3
run = [x for x in range(800) if px[x, y] == PAUSED]
check(run == list(range(0, 241)), "paused bar over x 0..240 in grey: %s" % (run[:1] + run[-1:]))
detail = "检查：CT，12个文件，上传大小：512.0KB - 30%"
box = extent(px, (15, 2 * ROW + 28, 600, 3 * ROW - 3), lambda p: p[0] < 200)
if box:
    width = box[2] - box[0] + 1
    check(near(width, text_width(detail, 12)), "paused second line %d px wide, PIL's %d for %r" % (width, text_width(detail, 12), detail))
else:
    check(False, "no second line on the paused row")

# Three rows in 120 px: the scroll bar at x 785..799, rows end before it, the newest on top.
image, px = load("three.png")
THUMB = (229, 229, 229)  # 0xBEBEBE at 0.4 over white
check(all(px[792, y] == THUMB for y in range(1, 87)), "three rows: the thumb over y 1..86")
check(px[792, 100] == WHITE, "three rows: the track below the thumb is white")
check(px[700, 54] == LINE and px[790, 54] != LINE, "three rows: the row line stops at the scroll bar")
check(has_colour(px, (600, 0, 655, 55), (0, 128, 0)), "three rows: the newest (finished) entry is the top row")

# 800 rows in 500 px: the thumb is 30 px, outlined in white.
image, px = load("many.png")
run = [y for y in range(500) if px[792, y] == THUMB]
check(run == list(range(1, 30)), "800 rows: a 30 px thumb (grey y 1..29 inside its outline): %s" % (run[:1] + run[-1:]))

checks.finish("upload-list pictures ok")
