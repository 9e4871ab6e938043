#!/usr/bin/env bash
# C-FIND answering speed: our SCP (dcm_scp) and DCMTK's wlmscpfs serve the same 1000 worklist
# files (DCMTK's ten samples, a hundred copies each with their own patient) to the same findscu
# run, a modality worklist query matching all of them; prints matches answered per second of
# each, best of DICOM_FIND_RUNS runs (default 5), and the ratio. dcm_scp reads its files once at
# start, wlmscpfs for each query: the first is the cost of the SCP's find path, the second that
# plus the file reading. Usage: bench/dicom_find_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
scp="$build/bin/dcm_scp"
[ -x "$scp" ] || { echo "missing $scp: build the tree first"; exit 1; }
for tool in findscu wlmscpfs dump2dcm; do command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }; done
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export TCP_NODELAY=1
runs=${DICOM_FIND_RUNS:-5}
examples=/usr/share/doc/dcmtk/examples
mkdir -p "$work/samples" "$work/db/BENCH"
for dump in "$examples"/wlistdb/OFFIS/*.dump; do dump2dcm +te "$dump" "$work/samples/$(basename "$dump" .dump).wl"; done
dump2dcm "$examples/wlistqry/wlistqry0.dump" "$work/query.dcm" 2>/dev/null
/usr/bin/python3 - "$work/samples" "$work/db/BENCH" <<'PY'
import glob, os, sys
import pydicom
samples = sorted(glob.glob(os.path.join(sys.argv[1], "*.wl")))
for copy in range(100):
    for i, path in enumerate(samples):
        ds = pydicom.dcmread(path)
        ds.PatientID = "B%03d%02d" % (copy, i)
        ds.save_as(os.path.join(sys.argv[2], "w%03d_%02d.wl" % (copy, i)))
PY
touch "$work/db/BENCH/lockfile"
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return; sleep 0.05; done; }
ours=$(port) theirs=$(port)
"$scp" --port "$ours" --aet BENCH --out "$work/out" --data "$work/db/BENCH" >"$work/scp.log" 2>&1 & pids+=($!)
wlmscpfs -s -dfp "$work/db" "$theirs" >"$work/wlm.log" 2>&1 & pids+=($!)
wait_port "$ours"
wait_port "$theirs"

best() {  # port -> best seconds of the runs; checks the number of answers
  local best_time=""
  for _ in $(seq "$runs"); do
    local start end answers
    start=$(date +%s.%N)
    answers=$(findscu -W -v -aec BENCH 127.0.0.1 "$1" "$work/query.dcm" 2>&1 | grep -c "Find Response: [0-9]")
    end=$(date +%s.%N)
    [ "$answers" -eq 1000 ] || { echo "port $1 answered $answers matches" >&2; exit 1; }
    local t; t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best_time" ] || awk -v t="$t" -v b="$best_time" 'BEGIN { exit !(t < b) }'; then best_time=$t; fi
  done
  echo "$best_time"
}
t_ours=$(best "$ours")
t_theirs=$(best "$theirs")
awk -v o="$t_ours" -v w="$t_theirs" 'BEGIN {
  printf "dcm_scp : 1000 matches in %.3f s = %.0f matches/s\n", o, 1000 / o
  printf "wlmscpfs: 1000 matches in %.3f s = %.0f matches/s\n", w, 1000 / w
  printf "ratio (dcm_scp / wlmscpfs matches per second): %.2f\n", w / o
}'
