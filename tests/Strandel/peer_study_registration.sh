#!/usr/bin/env bash
# ctest-waits
# The upload queue's study registration and upload step against the Python fake of the work server, with DICOM
# files written by pydicom, the upload list's commands against the running queue, and a reopened study
# (by new objects, or by a device folder while the queue still held its removed job) brought to the
# store after a kill through the next run's reload. The fake
# starts once; the tests then run against it in one process, with every wait shortened five times.
# With BIN_DIR of a sanitizer build they check record lifetimes and data races too.
set -euo pipefail
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
/usr/bin/python3 -c "import pydicom" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/work_fake.sh"
scratch=$(mktemp -d)
trap 'work_fake_stop; rm -rf "$scratch"' EXIT
/usr/bin/python3 "$SOURCE_DIR/tests/Strandel/registration_files.py" "$scratch/files"
work_fake_start "$scratch"
export REGISTRATION_FILES="$scratch/files"
export STRANDEL_TIME_SCALE=5
timeout 600 "$BIN_DIR/Strandel_tests" --gtest_filter='StudyRegistrationPeer*:UploadStepPeer*:QueueConcurrencyPeer*:QueueRecoveryPeer*:ReopenedStudyRestartPeer*' --gtest_brief=1 || { cat "$scratch/fake.err"; exit 1; }
