#!/usr/bin/env bash
# Upload throughput of the OSS client (bench/oss_client_bench.cpp) against `curl -T` to the same
# OSS fake on 127.0.0.1, in one run, with ratios. Usage: bench/oss_client_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
bench="$build/bin/oss_client_bench"
[ -x "$bench" ] || { echo "missing $bench: build the tree first"; exit 1; }
export SOURCE_DIR
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE_DIR/tests/peers/oss_peer.sh"
work=$(mktemp -d)
trap 'oss_peer_stop; rm -rf "$work"' EXIT
# curl cannot sign OSS requests: the fake lets unsigned requests in for this run.
oss_peer_start "$work/oss" open
mkdir -p "$work/small" "$work/large"
for i in $(seq 0 999); do head -c 512000 /dev/urandom > "$work/small/$i.bin"; done
for i in $(seq 0 4); do head -c $((20 * 1024 * 1024)) /dev/urandom > "$work/large/$i.bin"; done
BENCH_SCRATCH="$work" "$bench"
