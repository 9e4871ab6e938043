#!/usr/bin/env bash
# Generated UIDs checked by pydicom's UID validation (PS3.5 9.1: at most 64 characters, digits and
# dots, no empty component, no leading zero) under the built-in root, a short root and the
# longest root accepted (32 characters); and all UIDs of each run distinct.
set -euo pipefail
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
roots=("" "2.25" "1.2.840.10008.999999.11111.22222")
failures=0
for root in "${roots[@]}"; do
  # shellcheck disable=SC2086
  if ! uids=$("$BIN_DIR/dcm_tool" uid 10000 $root); then
    echo "FAILED: no UIDs under root '${root:-built-in}'"; failures=$((failures + 1)); continue
  fi
  printf '%s\n' "$uids" | /usr/bin/python3 -c '
import sys
from pydicom.uid import UID
root = sys.argv[1]
# The peer itself tells invalid UIDs apart (a leading zero, a trailing dot, 65 characters).
assert not UID("1.02").is_valid and not UID("1.2.").is_valid and not UID("1." + "2" * 63).is_valid
uids = sys.stdin.read().split()
bad = [u for u in uids if not UID(u).is_valid or (root and not u.startswith(root + "."))]
for u in bad[:5]:
    print("INVALID:", u)
print("root %-52s %d UIDs, %d invalid, %d distinct, longest %d" % (root or "(built-in)", len(uids), len(bad), len(set(uids)), max(map(len, uids))))
# A long root leaves R few digits: distinctness is only asked of roots that leave R its 64 bits.
short = len(root) <= 34
sys.exit(1 if bad or len(uids) != 10000 or (short and len(set(uids)) != len(uids)) else 0)
' "$root" || failures=$((failures + 1))
done
exit $((failures > 0))
