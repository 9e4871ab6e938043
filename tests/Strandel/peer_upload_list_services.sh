#!/usr/bin/env bash
# The upload list's Storage and Worklist SCP against DCMTK's echoscu and findscu, with the
# work-server fake answering the clinic's worklist. The fake starts once; the
# UploadListServicesPeer tests then run against it in one process.
set -euo pipefail
for tool in echoscu findscu dcmdump; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/work_fake.sh"
scratch=$(mktemp -d)
trap 'work_fake_stop; rm -rf "$scratch"' EXIT
work_fake_start "$scratch"
export DCMTK_PEERS=1
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='UploadListServicesPeer*' --gtest_brief=1 || { cat "$scratch/fake.err"; exit 1; }
