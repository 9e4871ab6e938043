#!/usr/bin/env bash
# The upload step on a 100-file CT study (512x512, 16 bits, written with pydicom) stored into the
# debug store by the five workers, with the start and final registrations at the fake work server
# on loopback: the time from the last store to state 3, and the progress messages per second (goal:
# about five, as the step's 200 ms pause sets).
# Usage: bench/upload_step_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
source "$root/tests/peers/work_fake.sh"
work=$(mktemp -d)
trap 'rc=$?; work_fake_stop; rm -rf "$work"; exit $rc' EXIT
/usr/bin/python3 "$root/tests/Strandel/registration_files.py" "$work/files" 100 512
work_fake_start "$work"
"$bin/upload_step_bench" $(ls "$work"/files/dx/*.dcm | sort -V)
