#!/usr/bin/env bash
# Intake of a 500-slice CT (512 x 512, 16 bits: about 513 KB a slice) sent by storescu over one
# association: our Storage SCP with an upload list as its sink (each object analysed, stored in
# the dicom folder and listed through 3510) against DCMTK's storescp writing the same run to files,
# in one run, both on 127.0.0.1 with TCP_NODELAY=1 and their default PDU sizes. The wall time runs from
# storescu's start until the last object is stored (ours: listed). Best of three rounds each.
# Prints files/s, MB/s and the ratio ours/storescp; the goal is at least 0.8.
#
# Usage: bench/intake_bench.sh [build dir [baseline build dir]]. INTAKE_BENCH_STANDIN=1 (the default
# here) analyses with a stand-in that reads the UIDs, which times the intake itself; set it to 0 to
# time the product's analysis too, whose vendor fix-ups compress every slice losslessly on the
# connection thread. A baseline build (an earlier version's intake_bench) runs in the same rounds,
# and its rate and the rate of this build over the baseline's are printed too.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
slices=${INTAKE_BENCH_SLICES:-500}
export INTAKE_BENCH_STANDIN=${INTAKE_BENCH_STANDIN:-1} TCP_NODELAY=1
for dir in "$build" ${baseline:+"$baseline"}; do
  [ -x "$dir/bin/intake_bench" ] || { echo "build the intake_bench target in $dir first"; exit 1; }
done
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

$py "$here/../tests/Strandel/intake_files.py" "$work/ct" ct "$slices"
bytes=$(du -cb "$work"/ct/*.dcm | tail -1 | cut -f1)
free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
now() { date +%s.%N; }

# storescp: from storescu's start to its exit (storescp has written every file by then).
peer_round() {
  local port out; port=$(free_port); out="$work/peer.$1"; mkdir -p "$out"
  storescp -aet STORESCP +uf -od "$out" -fe .dcm "$port" >"$work/storescp.log" 2>&1 &
  local pid=$!; pids+=("$pid")
  wait_port "$port"
  local t0; t0=$(now)
  storescu -aec STORESCP 127.0.0.1 "$port" "$work"/ct/*.dcm
  local t1; t1=$(now)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  [ "$(ls "$out" | wc -l)" -eq "$slices" ] || { echo "storescp stored $(ls "$out" | wc -l) files"; exit 1; }
  rm -rf "$out"
  echo "$t1 - $t0" | bc -l
}

# ours: the same span, storescu's start to its exit (every object stored, listed and journalled,
# the association's release answered once they were flushed); then until the program exits, once
# the list took every object and the compressions queued off the connection threads finished.
our_round() {
  local port out; port=$(free_port); out="$work/ours.$1"
  "${2:-$build}/bin/intake_bench" "$port" "$out" "$slices" >"$work/ours.log" 2>&1 &
  local pid=$!; pids+=("$pid")
  wait_port "$port"
  local t0; t0=$(now)
  storescu -aec STORAGE_AE 127.0.0.1 "$port" "$work"/ct/*.dcm
  local t1; t1=$(now)
  wait "$pid" || { echo "intake_bench failed:"; cat "$work/ours.log"; exit 1; }
  local t2; t2=$(now)
  [ "$(ls "$out/dicom" | wc -l)" -eq "$slices" ] || { echo "we stored $(ls "$out/dicom" | wc -l) files"; exit 1; }
  rm -rf "$out"
  echo "$(echo "$t1 - $t0" | bc -l) $(echo "$t2 - $t0" | bc -l)"
}

best() { printf '%s\n' "$@" | sort -g | head -1; }
rate() { echo "$slices / $1" | bc -l; }
peer=(); sent=(); done_=(); bsent=(); bdone=()
for round in 1 2 3; do
  peer+=("$(peer_round "$round")")
  read -r s d <<<"$(our_round "$round")"; sent+=("$s"); done_+=("$d")
  if [ -n "$baseline" ]; then read -r s d <<<"$(our_round "$round" "$baseline")"; bsent+=("$s"); bdone+=("$d"); fi
done
tp=$(best "${peer[@]}"); ts=$(best "${sent[@]}"); td=$(best "${done_[@]}")
mb=$(echo "$bytes / 1048576" | bc -l)
printf 'objects: %d, %.1f MB; analysis: %s\n' "$slices" "$mb" "$([ "$INTAKE_BENCH_STANDIN" = 1 ] && echo stand-in || echo product)"
printf 'storescp:           %.3f s  %.0f files/s  %.1f MB/s\n' "$tp" "$(rate "$tp")" "$(echo "$mb / $tp" | bc -l)"
printf 'intake (answered):  %.3f s  %.0f files/s  %.1f MB/s\n' "$ts" "$(rate "$ts")" "$(echo "$mb / $ts" | bc -l)"
printf 'intake (compressed):%.3f s  %.0f files/s\n' "$td" "$(rate "$td")"
printf 'ratio time intake/storescp: %.2f (goal <= 1.5)\n' "$(echo "$ts / $tp" | bc -l)"
if [ -n "$baseline" ]; then
  tbs=$(best "${bsent[@]}"); tbd=$(best "${bdone[@]}")
  printf 'baseline (answered): %.3f s, (compressed): %.3f s  (%s)\n' "$tbs" "$tbd" "$baseline"
  printf 'ratio time baseline/storescp: %.2f; intake/baseline: %.2f\n' "$(echo "$tbs / $tp" | bc -l)" "$(echo "$ts / $tbs" | bc -l)"
fi
