#!/usr/bin/env bash
# The service exports: a plain C program reaches all 69 exports through dlopen/dlsym and nm lists
# exactly those; a document built through the JSON exports reads in Python's json as built; the
# string cipher agrees with su_tool's; then the HTTP and memory-stream exports run against nginx and
# the Python HTTP fake, started once.
set -euo pipefail
command -v nm >/dev/null || { echo "SKIP: nm missing"; exit 77; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "SKIP: nginx missing"; exit 77; }
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
lib="$BIN_DIR/../lib/libStrandel.so"
count=$(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | grep -c -E '^I(WinControl_|Json_|JSON_|HttpClient_|MemoryStream_|CipherKey_|GetLocalAppdataPath$)')
[ "$count" = 69 ] || { echo "FAILED: $count exports instead of 69"; exit 1; }
out=$("$BIN_DIR/export_probe" "$lib")
/usr/bin/python3 - "$out" <<'PY'
import json, sys
document, rest = sys.argv[1].split("\n", 1)
got = json.loads(document)
want = {"name": "张三 \"quoted\" \\ 𠮷", "count": -42, "big": 9007199254740993, "ratio": 0.25, "ok": True,
        "when": "2023-03-15 12:00:00", "nothing": None, "list": [1, "two", None]}
assert got == want and list(got) == list(want), got
cipher, plain, appdata = rest.split(" ", 1)[0], rest.split(" ")[1] + " " + rest.split(" ")[2], rest.split(" ")[3]
assert plain == "病人 Wang", plain
assert appdata.endswith("/"), appdata
print("json and cipher ok")
PY
cipher=$(cut -d' ' -f1 <<<"$(sed -n 2p <<<"$out")")
plain=$(printf '%s' "$cipher" | "$BIN_DIR/su_tool" cipher sdec KEY | iconv -f GB18030 -t UTF-8)
[ "$plain" = "病人 Wang" ] || { echo "FAILED: su_tool deciphers '$plain'"; exit 1; }
source "$SOURCE_DIR/tests/peers/http_peers.sh"
scratch=$(mktemp -d)
trap 'http_peers_stop; rm -rf "$scratch"' EXIT
http_peers_start "$scratch/peers"
export HTTP_PEERS_READY=1 STRANDEL_TIME_SCALE=20 PEER_SCRATCH="$scratch"
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='ServiceExportsPeer*' --gtest_brief=1
