#!/usr/bin/env bash
# What a user of su_tool and dcm_tool meets first: help, usage errors, missing files, refusals of
# what a command cannot do (nothing written, non-zero exit), library traces only with -v, and
# standard input streamed in blocks giving the same bytes as coreutils' base64 and md5sum.
set -uo pipefail
su="$BIN_DIR/su_tool"
dcm="$BIN_DIR/dcm_tool"
py=/usr/bin/python3
data=$("$py" -c "import pydicom.data, os; print(os.path.join(os.path.dirname(pydicom.data.__file__), 'test_files'))" 2>/dev/null) ||
  { echo "pydicom is missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect STATUS STDERR-PATTERN COMMAND...: the exit status, a pattern standard error must match
# ("" for an empty standard error), and never a source file name in what the user reads.
expect() {
  local want=$1 pattern=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  [ "$got" -eq "$want" ] || fail "$* exited $got, not $want: $(head -c 300 "$work/err")"
  if [ -z "$pattern" ]; then
    [ ! -s "$work/err" ] || fail "$*: unexpected standard error: $(head -c 300 "$work/err")"
  elif ! grep -qE "$pattern" "$work/err"; then
    fail "$*: standard error does not say /$pattern/: $(head -c 300 "$work/err")"
  fi
  if grep -qE '\.(cpp|h):[0-9]+' "$work/err"; then fail "$*: source places in the message"; fi
}

ct="$data/CT_small.dcm"
jpeg="$data/SC_rgb_jpeg_dcmtk.dcm"
out="$work/o.dcm"

# Help and usage.
for tool in "$su" "$dcm"; do
  for option in --help -h; do
    "$tool" "$option" >"$work/help" 2>&1 || fail "$tool $option exited non-zero"
    grep -q '^commands:' "$work/help" || fail "$tool $option lists no commands"
  done
  expect 2 "no command given" "$tool"
  expect 2 "unknown command 'nope'" "$tool" nope
  expect 2 "unknown option '--frobnicate'" "$tool" --frobnicate
done
"$dcm" compress --help >"$work/help" || fail "dcm_tool compress --help exited non-zero"
grep -q "usage: dcm_tool .*compress IN OUT --ts UID" "$work/help" || fail "compress --help gives no usage"
expect 2 "expected one of enc, dec; got 'x'" "$su" b64 x
expect 2 "too few arguments" "$dcm" resave "$ct"
expect 2 "unexpected argument 'extra'" "$su" md5 hex extra
expect 2 "GGGG,EEEE" "$dcm" edit "$ct" "$out" get 0010,001
expect 2 "quality below 100" "$dcm" compress "$ct" "$out" --ts 1.2.840.10008.1.2.4.50 --quality 100
expect 2 "number from 0 to 100" "$dcm" compress "$ct" "$out" --ts 1.2.840.10008.1.2.4.50 --quality 9x

# Missing and unreadable inputs say so.
expect 1 "$work/none.dcm: No such file or directory" "$dcm" dump "$work/none.dcm"
expect 1 "$work/none.dcm: No such file or directory" "$dcm" decompress "$work/none.dcm" "$out"
expect 1 "$work: is a folder" "$dcm" resave "$work" "$out"
expect 1 "$work/none.xml: No such file or directory" "$su" xml print "$work/none.xml"
expect 1 "$work/none.txt: No such file or directory" "$su" lines load "$work/none.txt"
printf 'not DICOM' >"$work/text.dcm"
expect 1 "$work/text.dcm: " "$dcm" dump "$work/text.dcm"

# Refusals write nothing: syntaxes a command cannot produce.
refuse() {
  rm -f "$out"
  expect "$@"
  [ ! -e "$out" ] || fail "$*: wrote $out although it refused"
}
refuse 2 "cannot compress to 1.2.840.10008.1.2.4.80" "$dcm" compress "$ct" "$out" --ts 1.2.840.10008.1.2.4.80
refuse 2 "cannot compress to 1.2.840.10008.1.2.5" "$dcm" compress "$ct" "$out" --ts 1.2.840.10008.1.2.5
refuse 2 "cannot compress to 1.2.840.10008.1.2.1" "$dcm" compress "$ct" "$out" --ts 1.2.840.10008.1.2.1
# 16-bit samples cannot be lossy JPEG: the compressor would write lossless instead.
refuse 1 "cannot be written as 1.2.840.10008.1.2.4.50" "$dcm" compress "$ct" "$out" --ts 1.2.840.10008.1.2.4.50
refuse 2 "cannot change to 1.2.3" "$dcm" change-ts "$ct" "$out" 1.2.3
refuse 2 "cannot change to 1.2.840.10008.1.2.4.70" "$dcm" change-ts "$ct" "$out" 1.2.840.10008.1.2.4.70

# What is supported still works, in the syntax asked for.
for ts in 1.2.840.10008.1.2.4.70 1.2.840.10008.1.2.4.90; do
  expect 0 "" "$dcm" compress "$ct" "$out" --ts "$ts"
  got=$("$py" -c "import pydicom, sys; print(pydicom.dcmread(sys.argv[1]).file_meta.TransferSyntaxUID)" "$out")
  [ "$got" = "$ts" ] || fail "compress --ts $ts wrote $got"
done
expect 0 "" "$dcm" change-ts "$ct" "$out" 1.2.840.10008.1.2.2

# Library traces show only when asked for.
expect 0 "" "$dcm" decompress "$jpeg" "$out"
"$dcm" -v decompress "$jpeg" "$out" 2>"$work/err" || fail "dcm_tool -v decompress failed"
grep -q "Start of Image" "$work/err" || fail "-v shows no codec traces"

# Standard input in blocks (a few MiB crosses the block edges) against coreutils, from a pipe and
# from a file.
head -c $((5 * 1024 * 1024 + 7)) /dev/urandom >"$work/random"
base64 -w0 <"$work/random" >"$work/random.b64"
cat "$work/random" | "$su" b64 enc | cmp -s - "$work/random.b64" || fail "b64 enc differs from base64 -w0"
"$su" b64 dec <"$work/random.b64" | cmp -s - "$work/random" || fail "b64 dec does not give the input back"
[ "$(printf 'QUJD=RUZH' | "$su" b64 dec)" = "ABC" ] || fail "b64 dec goes on after '='"
want=$(md5sum <"$work/random" | cut -c1-32 | tr a-f A-F)
[ "$("$su" md5 hex <"$work/random")" = "$want" ] || fail "md5 of a file differs from md5sum"
[ "$(cat "$work/random" | "$su" md5 hex)" = "$want" ] || fail "md5 of a pipe differs from md5sum"

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "all tool command-line checks passed"
