#!/usr/bin/env bash
# The upload thread's work-server requests against the Python fake of the work server, which
# deciphers the enciphered form and checks the signed form on its own. The fake starts once; the
# UploadThreadPeer tests then run against it in one process.
set -euo pipefail
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/work_fake.sh"
scratch=$(mktemp -d)
trap 'work_fake_stop; rm -rf "$scratch"' EXIT
work_fake_start "$scratch"
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='UploadThreadPeer*' --gtest_brief=1 || { cat "$scratch/fake.err"; exit 1; }
