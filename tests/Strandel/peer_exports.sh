#!/usr/bin/env bash
# The shared library shows its window exports and nothing of the foundation linked into it (nm from
# binutils reads the dynamic symbol table).
set -euo pipefail
command -v nm >/dev/null || { echo "nm is missing"; exit 77; }
lib="$BIN_DIR/../lib/libStrandel.so"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}')
for name in IWinControl_Open IWinControl_Execute IWinControl_Close; do
  grep -qx "$name" <<<"$symbols" || { echo "missing export $name"; exit 1; }
done
# Anything else exported would be a private symbol leaking into the host's namespace.
others=$(grep -v -E '^(IWinControl_|IJson_|IJSON_|IHttpClient_|IMemoryStream_|ICipherKey_|IGetLocalAppdataPath$)' <<<"$symbols" || true)
[ -z "$others" ] || { echo "unexpected exports: $others"; exit 1; }
echo "exports ok"
