#!/usr/bin/env bash
# The transfer-syntax predicates of every accepted UID against pydicom's UID properties
# (is_implicit_VR, is_little_endian, is_deflated, is_compressed), and the rejection of the others.
set -euo pipefail
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
accepted="1.2.840.10008.1.2 1.2.840.10008.1.2.1 1.2.840.10008.1.2.1.99 1.2.840.10008.1.2.2
1.2.840.10008.1.2.5 1.2.840.10008.1.2.4.50 1.2.840.10008.1.2.4.51 1.2.840.10008.1.2.4.56
1.2.840.10008.1.2.4.57 1.2.840.10008.1.2.4.70 1.2.840.10008.1.2.4.80 1.2.840.10008.1.2.4.81
1.2.840.10008.1.2.4.90 1.2.840.10008.1.2.4.91"
rejected="1.2.840.10008.1.2.4.100 1.2.840.10008.1.2.4.201 1.2.840.10008.1.2.1.98 1.2.840.10008.1.20"
# shellcheck disable=SC2086
"$BIN_DIR/dcm_tool" ts $accepted $rejected | /usr/bin/python3 -c '
import sys
from pydicom.uid import UID
accepted = set(sys.argv[1].split())
failures = 0
for line in sys.stdin:
    uid, answer = line.rstrip("\n").split("\t")
    if uid not in accepted:
        if answer != "Syntax not recognised." + uid:
            print("NOT REJECTED:", uid, answer); failures += 1
        continue
    u = UID(uid)
    want = {0: not u.is_implicit_VR, 1: not u.is_little_endian, 2: u.is_deflated, 3: u.is_compressed}
    for slot, value in want.items():
        if answer[slot] != ("1" if value else "0"):
            print("MISMATCH %s slot %d: ours %s, pydicom %s" % (uid, slot + 1, answer[slot], value)); failures += 1
print("%d accepted UIDs compared with pydicom, %d failures" % (len(accepted), failures))
sys.exit(1 if failures else 0)
' "$accepted"
