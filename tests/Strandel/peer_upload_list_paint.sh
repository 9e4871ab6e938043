#!/usr/bin/env bash
# The upload list's back-buffer pictures, painted through the window layer, probed with PIL.
set -euo pipefail
PY=/usr/bin/python3
"$PY" -c "import PIL" 2>/dev/null || { echo "SKIP: python3-pil is missing"; exit 77; }
[ -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ] || { echo "SKIP: fonts-wqy-microhei is missing"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
LIST_VIEW_OUT="$scratch" timeout 120 "$BIN_DIR/Strandel_tests" --gtest_filter='UploadListViewPeer*' --gtest_brief=1
for picture in empty loading states three many; do
  [ -s "$scratch/$picture.png" ] || { echo "FAILED: no $picture.png"; exit 1; }
done
exec "$PY" "$SOURCE_DIR/tests/host/check_upload_list_paint.py" "$scratch"
