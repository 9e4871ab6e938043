#!/usr/bin/env bash
# The sanitizer passes' rule for a failed test (scripts/sanitizer_crashes.py over a real ctest run
# of stand-in tests): one whose only fault was LeakSanitizer's tracer crashing ("Tracer caught
# signal 11") after it passed is named to run once more; a run with any other failure names none.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
run_case() {
  local name=$1 tests=$2 expected=$3 got
  mkdir -p "$work/$name"
  printf 'cmake_minimum_required(VERSION 3.16)\nproject(p NONE)\nenable_testing()\n%s\n' "$tests" > "$work/$name/CMakeLists.txt"
  cmake -S "$work/$name" -B "$work/$name/b" >/dev/null
  (cd "$work/$name/b" && ctest -j 2 --output-on-failure --output-log "$work/$name/out.log" >/dev/null 2>&1) || true
  got=$(python3 "$SOURCE_DIR/scripts/sanitizer_crashes.py" "$work/$name/out.log" \
    "$work/$name/b/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ' || true)
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $name: named '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}
passes='add_test(NAME Plain.passes COMMAND sh -c "echo ok")'
crash='add_test(NAME Sanitizer.crashed COMMAND sh -c "echo \"[ PASSED ] 10 tests.\"; echo \"Tracer caught signal 11: addr=0x0 pc=0x0 sp=0x0\"; echo \"==1==LeakSanitizer has encountered a fatal error.\"; exit 1")'
other='add_test(NAME Really.fails COMMAND sh -c "echo \"[  FAILED  ] Really.fails\"; exit 1")'
run_case only-crash "$passes
$crash" "Sanitizer.crashed "
run_case crash-and-failure "$passes
$crash
$other" ""
run_case failure "$passes
$other" ""
run_case none "$passes" ""
[ "$failures" -eq 0 ] && echo "every case named what it should"
exit "$failures"
