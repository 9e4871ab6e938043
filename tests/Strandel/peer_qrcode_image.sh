#!/usr/bin/env bash
# The QR-code view shows the image the upload thread downloaded: qrencode makes the PNG, the view
# draws it, and zbarimg must read the encoded text back from the view's window image.
set -euo pipefail
command -v qrencode >/dev/null || { echo "SKIP: qrencode missing"; exit 77; }
command -v zbarimg >/dev/null || { echo "SKIP: zbarimg missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
text="login-scan 7f3a9c e=mc2"
qrencode -s 4 -o "$scratch/qr.png" "$text"
QR_PNG="$scratch/qr.png" QR_OUT="$scratch/view.png" timeout 120 "$BIN_DIR/Strandel_tests" \
  --gtest_filter='QRCodeViewPeer*' --gtest_brief=1
[ -s "$scratch/view.png" ] || { echo "FAILED: no view image"; exit 1; }
read_back=$(zbarimg --quiet --raw "$scratch/view.png")
[ "$read_back" = "$text" ] || { echo "FAILED: zbarimg read '$read_back'"; exit 1; }
echo "zbarimg read the view: $read_back"
