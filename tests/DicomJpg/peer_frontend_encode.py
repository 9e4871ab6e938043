"""Our encoders' fragments decode with the peers: lossless JPEG and JPEG 2000 to exactly the input
(dcmdjpeg, gdcmconv --raw), lossy JPEG at quality 90 to at least 40 dB PSNR (dcmdjpeg and
gdcmconv --raw), each under the transfer syntax the front end names."""
import os
import sys

import numpy as np

from peer_frontend_common import (Image, base_corpus, encapsulated_file, encode_with_tool, native_pixels, psnr, run,
                                  work_dir)

tool = sys.argv[1]
tmp = work_dir()
failures = []
checked = 0

CORPUS = base_corpus(11) + [Image("rgb8-3frames", 3, 33, 45, 3, 8, seed=16)]

LOSSLESS_JPEG = "1.2.840.10008.1.2.4.70"
EXPECTED_UID = {
    (0, 100): lambda im: LOSSLESS_JPEG,
    (0, 90): lambda im: "1.2.840.10008.1.2.4.50" if im.bits_stored <= 8 else
    "1.2.840.10008.1.2.4.51" if im.bits_stored <= 12 else LOSSLESS_JPEG,
    (1, 100): lambda im: "1.2.840.10008.1.2.4.90",
}


def peer_decode(peer, comp, ref):
    if peer == "gdcmconv":
        run(["gdcmconv", "--raw", "-i", comp, "-o", ref])
    else:
        run([peer, comp, ref])
    return native_pixels(ref)[1]


for image in CORPUS:
    for (is_j2k, quality), expected in EXPECTED_UID.items():
        label = "%s %s q%d" % (image.name, "j2k" if is_j2k else "jpeg", quality)
        uid, fragments = encode_with_tool(tool, tmp, image, is_j2k, quality)
        if uid != expected(image):
            failures.append("%s: syntax %s, expected %s" % (label, uid, expected(image)))
        comp = os.path.join(tmp, "ours.dcm")
        encapsulated_file(comp, image, fragments, uid)
        want = image.raw()
        lossless = uid in (LOSSLESS_JPEG, "1.2.840.10008.1.2.4.90")
        dtype = image.pixels.dtype.newbyteorder("<")
        for peer in (["gdcmconv"] if is_j2k else ["dcmdjpeg", "gdcmconv"]):
            checked += 1
            try:
                got = peer_decode(peer, comp, os.path.join(tmp, "ref.dcm"))
            except Exception as e:
                failures.append("%s: %s cannot decode it (%s)" % (label, peer, e))
                continue
            got = got[:len(want)]
            if lossless and got != want:
                diff = np.count_nonzero(np.frombuffer(got, np.uint8) != np.frombuffer(want, np.uint8))
                failures.append("%s: %s gives %d differing bytes" % (label, peer, diff))
            elif not lossless:
                value = psnr(want, got, image.bits_stored, dtype)
                if value < 40:
                    failures.append("%s: %s PSNR %.1f dB" % (label, peer, value))
                print("   %s %s PSNR %.1f dB" % (label, peer, value))
        print("ok" if not failures else "..", label, uid)

for f in failures:
    print("FAIL:", f)
print("%d checks, %d failures" % (checked, len(failures)))
sys.exit(1 if failures or checked == 0 else 0)
