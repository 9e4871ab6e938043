#!/usr/bin/env bash
# ctest-waits
# The worklist case search against two instances of the Python fake of the work server: one as the
# work server, one as the mini PACS. Both start once; the WorklistCaseSearchPeer tests then run
# against them in one process, with the retry pauses shortened ten times.
set -euo pipefail
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/work_fake.sh"
scratch=$(mktemp -d)
mkdir -p "$scratch/work" "$scratch/pacs"
pacs_pid=
trap 'work_fake_stop; [ -n "$pacs_pid" ] && kill "$pacs_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
work_fake_start "$scratch/pacs"
pacs_pid=$WORK_FAKE_PID
export PACS_BASE=$FAKE_BASE
work_fake_start "$scratch/work"
export STRANDEL_TIME_SCALE=10
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='WorklistCaseSearchPeer*' --gtest_brief=1 ||
  { cat "$scratch/work/fake.err" "$scratch/pacs/fake.err"; exit 1; }
