#!/usr/bin/env bash
# GET of a 200 MB file from nginx into a memory stream through the HTTP client export, against
# `curl -o /dev/null` of the same URL (both in their own process, same server, same file), and the
# cost of one IJSON_GetString call. Usage: bench/service_exports_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/service_exports_bench" ] || { echo "missing $build/bin/service_exports_bench (configure with benchmarks on)"; exit 1; }
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE_DIR/tests/peers/http_peers.sh"
scratch=$(mktemp -d)
trap 'http_peers_stop; rm -rf "$scratch"' EXIT
http_peers_start "$scratch/peers"
head -c 209715200 /dev/zero > "$PEER_WWW/big.bin"
url="$HTTP_BASE/big.bin"
curl -s -o /dev/null "$url"  # warm the page cache
start=$(date +%s.%N)
for _ in 1 2 3 4 5; do curl -s -o /dev/null "$url"; done
end=$(date +%s.%N)
curl_ms=$(echo "($end - $start) * 1000 / 5" | bc -l)
ours_ms=$(SERVICE_BENCH_URL="$url" "$build/bin/service_exports_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/HttpGetIntoMemoryStream/ {print $3}')
SERVICE_BENCH_URL="$url" "$build/bin/service_exports_bench" --benchmark_filter=JsonGetString
printf 'GET 200 MB into a memory stream: ours %.1f ms, curl %.1f ms, ratio (curl/ours) %.2f\n' "$ours_ms" "$curl_ms" \
  "$(echo "$curl_ms / $ours_ms" | bc -l)"
