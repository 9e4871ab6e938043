#!/usr/bin/env bash
# ctest-timeout: 400
# ctest-waits
# Large objects going to the OSS fake in parts over slow uplinks behind deep buffers, in real time,
# four lines at once (tests/host/buffering_line.py in front of the fake, TLS passed through): 100
# and 50 KB/s behind 2.5 MB, a line that falls from 200 to 50 KB/s, and one of 100 KB/s that holds
# once it passed 3 MB, let go once its row said so. The rows of the uploads never say stalled while
# the lines move, the held one says so within the limit and its buffers' drain, no row reads a rate
# over twice its line's in the line's first seconds, their rates follow the lines, every object is
# stored whole and no upload is left open (the BufferedLinePeerTest cases; peer_buffered_line.sh runs the
# S3 lines through the host).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
source "$here/../peers/oss_peer.sh"
work=$(mktemp -d)
lines=()
stop_lines() {
  local pid
  for pid in "${lines[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap 'rc=$?; stop_lines; oss_peer_stop; rm -rf "$work"; exit $rc' EXIT
oss_peer_start "$work/oss"
# name rate buffer [after new-rate]
start_line() {
  local name=$1; shift
  "$py" "$SOURCE_DIR/tests/host/buffering_line.py" "$OSS_PORT" "$@" > "$work/$name.port" &
  lines+=($!)
  local i port=""
  for i in $(seq 100); do
    port=$(head -1 "$work/$name.port" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the line $name did not start"; return 1; }
  BUFFERED_LINES="${BUFFERED_LINES:+$BUFFERED_LINES,}$name:$port:$1:${3:-0}:${4:-0}:${lines[-1]}:$2"
}
BUFFERED_LINES=""
start_line b100k 102400 2621440
start_line b50k 51200 2621440
start_line b200to50k 204800 2621440 1048576 51200
start_line bheld 102400 2621440 3145728 0
export BUFFERED_LINES PART_WORK_DIR="$work" STRANDEL_TIME_SCALE=1
timeout 360 "$BIN_DIR/Strandel_tests" --gtest_filter="BufferedLinePeerTest.*" --gtest_brief=1
