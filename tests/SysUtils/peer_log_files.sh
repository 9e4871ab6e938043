#!/usr/bin/env bash
# The development-mode log file read by iconv as UTF-16LE: a byte-order mark, then one CR LF line
# of six comma-separated columns per record. The same records in daily mode, decoded by logdecode,
# give the same lines.
set -euo pipefail
command -v iconv >/dev/null || { echo "SKIP: iconv missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

mkdir -p "$work/dev/bin/conf" "$work/daily/bin"
printf '[server]\r\nDevelop=TRUE\r\n' > "$work/dev/bin/conf/server.ini"
cp "$BIN_DIR/log_writer" "$work/dev/bin/"
cp "$BIN_DIR/log_writer" "$work/daily/bin/"
"$work/dev/bin/log_writer" 3 500 > /dev/null
"$work/daily/bin/log_writer" 3 500 > /dev/null

dev="$work/dev/bin/Logs/log_writer.log"
[ "$(head -c 2 "$dev" | od -An -tx1 | tr -d ' ')" = "fffe" ] || { echo "MISMATCH: no byte-order mark"; fail=1; }
iconv -f UTF-16LE -t UTF-8 "$dev" | sed '1s/^\xef\xbb\xbf//' > "$work/dev.txt"
lines=$(wc -l < "$work/dev.txt")
[ "$lines" -eq 1500 ] || { echo "MISMATCH: $lines lines in the development file"; fail=1; }
crlf=$(grep -c $'\r$' "$work/dev.txt" || true)
[ "$crlf" -eq 1500 ] || { echo "MISMATCH: $crlf lines end in CR LF"; fail=1; }
bad=$(grep -Evc $'^0,[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]+,[0-9]+,LogWriter::Run,thread [0-2] record [0-9]+\r$' "$work/dev.txt" || true)
[ "$bad" -eq 0 ] || { echo "MISMATCH: $bad lines of another shape"; fail=1; }

daily=$(ls "$work/daily/bin/Logs/"log_writer????????.log)
"$BIN_DIR/logdecode" "$daily" > "$work/daily.txt"
# Same records apart from time and ids.
cut -d, -f1,5- "$work/dev.txt" | tr -d '\r' | sort > "$work/dev.cols"
cut -d, -f1,5- "$work/daily.txt" | sort > "$work/daily.cols"
cmp -s "$work/dev.cols" "$work/daily.cols" || { echo "MISMATCH: daily records differ"; fail=1; }

[ $fail -eq 0 ] && echo "log files agree with iconv and logdecode"
exit $fail
