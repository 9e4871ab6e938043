#!/usr/bin/env bash
# The intake of received objects end to end: pydicom writes the objects, DCMTK's storescu sends them
# to the Storage SCP application whose sink is an upload list, the Python fake of the work server
# takes the registrations and the local debug store the uploads. Afterwards the stored names'
# bucket numbers are computed again in Python from the stored objects' own UIDs.
set -euo pipefail
py=/usr/bin/python3
$py -c "import pydicom, numpy" 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
command -v storescu >/dev/null || { echo "SKIP: storescu missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
source "$SOURCE_DIR/tests/peers/work_fake.sh"
scratch=$(mktemp -d)
trap 'work_fake_stop; rm -rf "$scratch"' EXIT
$py "$SOURCE_DIR/tests/Strandel/intake_files.py" "$scratch/files"
work_fake_start "$scratch"
mkdir "$scratch/stored"
export INTAKE_FILES="$scratch/files" REGISTRATION_FILES="$scratch/files" INTAKE_STORED="$scratch/stored"
# Quiet times and retry pauses shortened fifteen times (the 15 s quiet time becomes 1 s).
export STRANDEL_TIME_SCALE=15
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='IntakePeer*' --gtest_brief=1 || { cat "$scratch/fake.err"; exit 1; }
$py "$SOURCE_DIR/tests/Strandel/intake_files.py" "$scratch/stored" check
