#!/usr/bin/env bash
# Forwarding speed: 1000 files of 512 KB (Explicit VR Little Endian CT images) sent by the DICOM
# client (dcm_scu store, one association) and by DCMTK's storescu to the same storescp, which
# discards what it receives (--ignore) so that only the senders are measured. Prints files/s and
# MB/s of both and their ratio, best of three runs each.
# Usage: bench/dicom_forward_bench.sh [build dir] [files]
set -euo pipefail
build=${1:-build}
count=${2:-1000}
scu="$build/bin/dcm_scu"
[ -x "$scu" ] || { echo "missing $scu: build dcm_scu first"; exit 1; }
command -v storescp >/dev/null && command -v storescu >/dev/null || { echo "DCMTK missing"; exit 1; }
work=$(mktemp -d)
scp_pid=""
trap '[ -n "$scp_pid" ] && kill $scp_pid 2>/dev/null; rm -rf "$work"' EXIT
export TCP_NODELAY=1

/usr/bin/python3 - "$work/files" "$count" <<'PY'
import os, sys, numpy, pydicom, pydicom.data
from pydicom.uid import generate_uid, ExplicitVRLittleEndian
out, count = sys.argv[1], int(sys.argv[2])
os.makedirs(out)
ds = pydicom.dcmread(pydicom.data.get_testdata_file("CT_small.dcm"))
ds.Rows = ds.Columns = 512
ds.PixelData = numpy.random.default_rng(1).integers(0, 4096, (512, 512), dtype=numpy.uint16).tobytes()
ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds.is_little_endian, ds.is_implicit_VR = True, False
for i in range(count):
    ds.SOPInstanceUID = generate_uid()
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.save_as(os.path.join(out, "%04d.dcm" % i))
PY
bytes=$(cat "$work"/files/*.dcm | wc -c)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
storescp --ignore -aet STORESCP -pdu 131072 "$port" >"$work/storescp.log" 2>&1 &
scp_pid=$!
sleep 0.5

best() {  # best wall time of three runs of the command
  local best=999999 t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N); "$@" >"$work/out.log" 2>&1 || { cat "$work/out.log" | tail -3; exit 1; }; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
  done
  echo "$best"
}
ours=$(best "$scu" store --host 127.0.0.1 --port "$port" --aec STORESCP --ts keep "$work/files")
peer=$(best storescu -aec STORESCP +sd "127.0.0.1" "$port" "$work/files")
report() { printf "%-10s %8.3f s %8.1f files/s %8.1f MB/s\n" "$1" "$2" "$(echo "$count / $2" | bc -l)" "$(echo "$bytes / 1048576 / $2" | bc -l)"; }
report dcm_scu "$ours"
report storescu "$peer"
printf "ratio (dcm_scu / storescu, files/s): %.2f\n" "$(echo "$peer / $ours" | bc -l)"
