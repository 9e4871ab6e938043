#!/usr/bin/env bash
# The upload thread's work-server requests against the Python fake of the work server, which
# deciphers the enciphered form and checks the signed form on its own. The fake starts once; the
# UploadThreadPeer tests then run against it in one process.
set -euo pipefail
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
scratch=$(mktemp -d)
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
/usr/bin/python3 "$SOURCE_DIR/tests/fakes/http_fake.py" > "$scratch/port" 2> "$scratch/fake.err" &
fake_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/port" ] && break
  sleep 0.05
done
[ -s "$scratch/port" ] || { echo "the fake did not start:"; cat "$scratch/fake.err"; exit 1; }
export FAKE_BASE="http://127.0.0.1:$(head -1 "$scratch/port")"
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='UploadThreadPeer*' --gtest_brief=1 || { cat "$scratch/fake.err"; exit 1; }
