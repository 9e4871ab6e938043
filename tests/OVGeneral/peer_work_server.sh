#!/usr/bin/env bash
# The web API client against a fake work server with its own cipher and signing code, and the
# stored-object reader against s3rver: both peers start once for the batch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
"$py" -c 'import cryptography' 2>/dev/null || { echo "SKIP: python3-cryptography missing"; exit 77; }
source "$here/../peers/s3rver.sh"
work=$(mktemp -d)
fake_pid=""
trap 'rc=$?; [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?
"$py" "$here/../fakes/work_server.py" "$SOURCE_DIR" 4719305862 shared-secret-1 > "$work/fake.port" 2> "$work/fake.log" &
fake_pid=$!
for _ in $(seq 1 100); do [ -s "$work/fake.port" ] && break; sleep 0.1; done
WORK_SERVER="http://127.0.0.1:$(head -1 "$work/fake.port")" STRANDEL_TIME_SCALE=100 \
  "$BIN_DIR/OVGeneral_tests" --gtest_filter="${FILTER:-WorkServerTest.*}" --gtest_brief=1
