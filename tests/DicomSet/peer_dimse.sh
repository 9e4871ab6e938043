#!/usr/bin/env bash
# A DIMSE data set encoded by us, in each of the three uncompressed syntaxes, read by dcmdump as a
# bare data set (-f with -ti, -te, -tb) without a warning, and by pydicom's data-set reader.
set -euo pipefail
command -v dcmdump >/dev/null || { echo "SKIP: dcmdump missing"; exit 77; }
/usr/bin/python3 -c 'import pydicom' 2>/dev/null || { echo "SKIP: pydicom missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
for pair in 1.2.840.10008.1.2:-ti 1.2.840.10008.1.2.1:-te 1.2.840.10008.1.2.2:-tb; do
  syntax=${pair%%:*} option=${pair##*:}
  "$BIN_DIR/dcm_tool" dimse "$syntax" "$work/set.bin"
  if ! dcmdump -f "$option" "$work/set.bin" >"$work/dump" 2>"$work/err" || [[ -s "$work/err" ]]; then
    echo "dcmdump $option: $(cat "$work/err")"; failures=$((failures + 1)); continue
  fi
  for want in 'CS \[ISO_IR 192\]' 'PN \[张三\^李四\]' 'LO \[PID-0001\]' 'US 512 ' 'SQ \(Sequence with explicit length #=1\)' \
      'AE \[STATION1\]' 'DA \[20240131\]'; do
    grep -Eq "$want" "$work/dump" || { echo "dcmdump $option lacks: $want"; failures=$((failures + 1)); }
  done
  /usr/bin/python3 - "$work/set.bin" "$syntax" <<'PY' || failures=$((failures + 1))
import sys
from pydicom.filereader import read_dataset
from pydicom.filebase import DicomBytesIO
syntax = sys.argv[2]
ds = read_dataset(DicomBytesIO(open(sys.argv[1], "rb").read()), syntax == "1.2.840.10008.1.2", syntax != "1.2.840.10008.1.2.2")
got = (str(ds.PatientName), ds.PatientID, ds.Rows, ds.ScheduledProcedureStepSequence[0].ScheduledStationAETitle)
want = ("张三^李四", "PID-0001", 512, "STATION1")
if got != want:
    print("pydicom", syntax, got); sys.exit(1)
PY
done
echo "3 syntaxes, $failures failures"
[[ $failures -eq 0 ]]
