#!/usr/bin/env bash
# ctest-timeout: 300
# ctest-waits
# An object below the queue's parts going to the OSS fake over a line of 100 KB/s behind a small
# buffer (tests/host/buffering_line.py, TLS passed through): the OSS client sends it in parts of its
# own, and the row as the list makes it moves with each part the store answers, draws a rate before
# the object is stored and never falls (the OssSmallObjectPeerTest case).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
source "$here/../peers/oss_peer.sh"
work=$(mktemp -d)
line=""
trap 'rc=$?; [ -n "$line" ] && { kill "$line" 2>/dev/null || true; wait "$line" 2>/dev/null || true; }; oss_peer_stop; rm -rf "$work"; exit $rc' EXIT
oss_peer_start "$work/oss"
"$py" "$SOURCE_DIR/tests/host/buffering_line.py" "$OSS_PORT" 102400 262144 > "$work/s100k.port" &
line=$!
port=""
for _ in $(seq 100); do
  port=$(head -1 "$work/s100k.port" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the line did not start"; exit 1; }
export BUFFERED_LINES="s100k:$port:102400:0:0:$line:262144" PART_WORK_DIR="$work" STRANDEL_TIME_SCALE=1
timeout 280 "$BIN_DIR/Strandel_tests" --gtest_filter="OssSmallObjectPeerTest.*" --gtest_brief=1
