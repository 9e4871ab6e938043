#!/usr/bin/env bash
# import_tool split: the series builder picked per kind of object, as the analysis picks it, and
# slices that dcmdump reads (sources made with pydicom, one compressed by dcmcjpeg).
set -euo pipefail
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import pydicom, numpy" 2>/dev/null ||
  { echo "SKIP: pydicom or numpy missing for /usr/bin/python3"; exit 77; }
for peer in dcmdump dcmcjpeg; do
  command -v "$peer" >/dev/null || { echo "SKIP: $peer missing"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
/usr/bin/python3 "$SOURCE_DIR/tests/DeviceMonitor/volume_sources.py" make \
  xray3d xray.dcm 100 8 8 modality=OT -- enhanced volume.dcm 100 8 8 -- \
  enhanced derived.dcm 100 8 8 'imagetype=DERIVED\SECONDARY\VOLUME' -- enhanced mpr.dcm 100 8 8 'imagetype=MPR\VOLUME' -- \
  plain cbct.dcm 150 8 8 modality=cbct -- plain mr.dcm 150 8 8 modality=MR -- plain few.dcm 99 8 8
dcmcjpeg +e1 cbct.dcm jpeg.dcm

status=0
check() {  # source, expected first line, expected slice count
  rm -rf out && mkdir out
  "$BIN_DIR/import_tool" split "$1" out >result.txt 2>log.txt || true
  local first count
  first=$(head -n 1 result.txt)
  count=$(sed -n 2p result.txt | /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin).get("SeriesCount", 0))')
  if [ "$first" != "$2" ] || [ "$count" != "$3" ] || [ "$(ls out | wc -l)" != "$3" ]; then
    echo "FAIL $1: got '$first' with $count slices, expected '$2' with $3"; cat log.txt; status=1; return
  fi
  if [ "$3" != 0 ] && ! dcmdump -q "out/$(ls out | head -n 1)" >/dev/null; then
    echo "FAIL $1: dcmdump cannot read a slice"; status=1; return
  fi
  echo "ok $1: $first, $count slices"
}
check xray.dcm "CreateXRay3DDicom true" 100
check volume.dcm "CreateVolDicom true" 100
check derived.dcm "none" 0
check mpr.dcm "none" 0
check cbct.dcm "CreateSlicerDicom true" 150
check jpeg.dcm "CreateSlicerDicom true" 150
check mr.dcm "none" 0
check few.dcm "CreateSlicerDicom false" 0
exit $status
