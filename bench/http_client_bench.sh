#!/usr/bin/env bash
# Small POSTs per second and ranged-GET MB/s of a 200 MB file from one nginx on 127.0.0.1: the HTTP
# client (bench/http_client_bench.cpp) against the curl command line, in one run, with ratios.
# Usage: bench/http_client_bench.sh [build dir]
set -euo pipefail
build=${1:-build}
bench="$build/bin/http_client_bench"
[ -x "$bench" ] || { echo "missing $bench: build the tree first"; exit 1; }
export SOURCE_DIR
SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
source "$SOURCE_DIR/tests/peers/http_peers.sh"
work=$(mktemp -d)
trap 'http_peers_stop; rm -rf "$work"' EXIT
http_peers_start "$work/peers"
head -c $((200 * 1024 * 1024)) /dev/urandom > "$PEER_WWW/big.bin"
BENCH_SCRATCH="$work" "$bench"
