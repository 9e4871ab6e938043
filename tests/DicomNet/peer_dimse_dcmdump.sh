#!/usr/bin/env bash
# Our encoded command sets of all 22 message classes, read by DCMTK's dcmdump as bare implicit
# little-endian data sets: the same tags and values that went in, and no warning.
set -euo pipefail
command -v dcmdump >/dev/null || { echo "SKIP: dcmdump missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DIMSE_EXPORT_DIR=$work "$BIN_DIR/DicomNet_tests" --gtest_filter='DIMSEMessages.EveryClassEncodesAndDecodesItself' >"$work/log" \
  || { cat "$work/log"; exit 1; }
failures=0 count=0
for bin in "$work"/*.bin; do
  count=$((count + 1))
  if ! dcmdump -q -f -ti -Un "$bin" >"$work/dump" 2>"$work/err" || [[ -s "$work/err" ]]; then
    echo "$(basename "$bin"): dcmdump failed: $(cat "$work/err")"; failures=$((failures + 1)); continue
  fi
  sed -nE 's/^(\([0-9a-f]{4},[0-9a-f]{4}\) [A-Z]{2} .*[^ ]) +#.*$/\1/p' "$work/dump" >"$work/got"
  if ! diff -u "${bin%.bin}.expect" "$work/got"; then
    echo "$(basename "$bin"): values differ"; failures=$((failures + 1))
  fi
done
echo "$count command sets, $failures failures"
[[ $count -eq 22 && $failures -eq 0 ]]
