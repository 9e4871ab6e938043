#!/usr/bin/env bash
# The object-key layout against an independent Python implementation: the documented examples and
# 10,000 random study paths (UIDs, Chinese names, backslash paths) give the same keys.
set -euo pipefail
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: $py missing"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' 'abc' 'abc/def.dcm' '1.2.3\4.5\6.7.dcm' 'C:\data\x.dcm' 'a' 'OSS_TEMP_DIR/a.bin' '/x.dcm' '' \
  '张三/1.2/3.dcm' 'OSS_TEMP_DIRX/b' 'oss_temp_dir/c' > "$work/paths"
"$py" "$here/cloud_path.py" generate 10000 34 >> "$work/paths"
"$BIN_DIR/obj_tool" key < "$work/paths" > "$work/ours"
"$py" "$here/cloud_path.py" keys < "$work/paths" > "$work/theirs"
# The documented keys themselves, so that both implementations are tied to the description.
printf '%s\n' '33/49/0/43/abc' '33/49/0/43/abc/def.dcm' '49/1/39/48/1.2.3/4.5/6.7.dcm' '10/56/81/2/x.dcm' \
  '57/3/97/97/a' 'OSS_TEMP_DIR/a.bin' '0/0/0/0//x.dcm' > "$work/documented"
head -7 "$work/ours" | diff "$work/documented" - || { echo "documented examples differ"; exit 1; }
if ! diff "$work/theirs" "$work/ours" > "$work/diff"; then
  echo "keys differ:"; head -20 "$work/diff"; exit 1
fi
# With the debug type the key is the path itself.
"$BIN_DIR/obj_tool" --type debug key < "$work/paths" | diff "$work/paths" - > /dev/null || { echo "debug keys differ"; exit 1; }
echo "$(wc -l < "$work/paths") keys agree"
