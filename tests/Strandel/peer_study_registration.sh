#!/usr/bin/env bash
# The upload queue's study registration and upload step against the Python fake of the work server, with DICOM
# files written by pydicom. The fake starts once; the StudyRegistrationPeer tests then run against
# it in one process, with every wait shortened five times.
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
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='StudyRegistrationPeer*:UploadStepPeer*' --gtest_brief=1 || { cat "$scratch/fake.err"; exit 1; }
