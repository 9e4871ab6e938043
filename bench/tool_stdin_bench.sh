#!/usr/bin/env bash
# su_tool's standard-input commands against coreutils on the same data, in one run: time and peak
# memory of b64 enc/dec against base64 -w0 / base64 -d and md5 hex against md5sum, fed through a
# pipe (STDIN_BENCH_MB megabytes, default 200). Ratios above 1 mean we are faster or smaller.
# Usage: bench/tool_stdin_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
su="$build/bin/su_tool"
[ -x "$su" ] || { echo "missing $su: build the tree first"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mb=${STDIN_BENCH_MB:-200}
head -c $((mb * 1048576)) /dev/urandom >"$work/data"
base64 -w0 <"$work/data" >"$work/data.b64"

# measure INPUT COMMAND...: "seconds kilobytes" of COMMAND reading INPUT through a pipe.
measure() {
  local input=$1
  shift
  cat "$input" | /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
row() {  # label, input, our command, peer command
  local label=$1 input=$2 ours peer
  read -r -a ours <<<"$(measure "$input" $3)"
  read -r -a peer <<<"$(measure "$input" $4)"
  awk -v l="$label" -v mb="$mb" -v os="${ours[0]}" -v ok="${ours[1]}" -v ps="${peer[0]}" -v pk="${peer[1]}" \
    'BEGIN { printf "%-12s ours %6.2f s %8d KB   peer %6.2f s %8d KB   time ratio %5.2f   memory ratio %7.2f\n",
             l, os, ok, ps, pk, (os > 0 ? ps / os : 0), pk / ok }'
}

echo "$mb MB through a pipe"
row "b64 enc" "$work/data" "$su b64 enc" "base64 -w0"
row "b64 dec" "$work/data.b64" "$su b64 dec" "base64 -d"
row "md5" "$work/data" "$su md5 hex" "md5sum"
