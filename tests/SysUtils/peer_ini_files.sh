#!/usr/bin/env bash
# INI files against iconv: what we save iconv reads as UTF-16LE with a byte-order mark and CR LF
# lines in name order, and what iconv writes (UTF-16LE with a mark, or GB18030) we read back.
set -euo pipefail
su="$BIN_DIR/su_tool"
command -v iconv >/dev/null || { echo "SKIP: iconv missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # name, expected file, actual file
  if ! cmp -s "$2" "$3"; then echo "MISMATCH: $1"; diff <(od -c "$2") <(od -c "$3") | head -20; fail=1; fi
}

ini="$work/saved.ini"
"$su" ini set "$ini" server Port 104
"$su" ini set "$ini" 服务器 名称 "诊所 一号 𠀀"
"$su" ini set "$ini" Server develop TRUE
"$su" ini set "$ini" aaa "key with blanks " " value=with sign"
iconv -f UTF-16LE -t UTF-8 "$ini" > "$work/saved.utf8"
printf '\xef\xbb\xbf[aaa]\r\nkey with blanks = value=with sign\r\n[server]\r\ndevelop=TRUE\r\nPort=104\r\n[服务器]\r\n名称=诊所 一号 𠀀\r\n' > "$work/saved.exp"
check "saved file read by iconv" "$work/saved.exp" "$work/saved.utf8"

text='; comment
[Alpha]
 k = v 
数据=值 𠀀
[beta]
x=1
'
printf '%s' "$text" | sed 's/$/\r/' | iconv -f UTF-8 -t GB18030 > "$work/narrow.ini"
{ printf '\xff\xfe'; printf '%s' "$text" | iconv -f UTF-8 -t UTF-16LE; } > "$work/wide.ini"
printf '[Alpha]\n k = v \n数据=值 𠀀\n[beta]\nx=1\n' > "$work/dump.exp"
"$su" ini dump "$work/narrow.ini" > "$work/narrow.dump"
check "GB18030 file read" "$work/dump.exp" "$work/narrow.dump"
"$su" ini dump "$work/wide.ini" > "$work/wide.dump"
check "UTF-16LE file read" "$work/dump.exp" "$work/wide.dump"
[ "$("$su" ini get "$work/narrow.ini" ALPHA 数据)" = "值 𠀀" ] || { echo "MISMATCH: get"; fail=1; }

[ $fail -eq 0 ] && echo "INI files agree with iconv"
exit $fail
