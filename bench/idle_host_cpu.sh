#!/usr/bin/env bash
# CPU of the idle host over 60 s: the main job (scripts/main_job.py, debug store) after one small
# study went through, so the upload queue and its five workers exist, against an idle DCMTK storescp
# measured over the same 60 s. Prints both as % of one core, their ratio and the host's threads.
# Also run over the same span when built (-DBUILD_BENCH=ON): window_timer_floor_bench, a bare window
# with the view's two 10 ms timers (the paint pump and the parent check) and an empty procedure,
# which gives what those timers alone cost on this machine: the floor the host cannot go under
# while it keeps them.
# Usage: bench/idle_host_cpu.sh [BUILD_DIR] [SECONDS] (default build, 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
py=/usr/bin/python3
work=$(mktemp -d)
job_pid="" scp_pid=""
cleanup() {
  rc=$?
  [ -n "$job_pid" ] && kill "$job_pid" 2>/dev/null && wait "$job_pid" 2>/dev/null
  [ -n "$scp_pid" ] && kill "$scp_pid" 2>/dev/null && wait "$scp_pid" 2>/dev/null
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

port=$(free_port)
"$py" "$root/scripts/main_job.py" "$build" --run-folder "$work/run" --port "$port" > "$work/job.out" 2> "$work/job.err" &
job_pid=$!
for _ in $(seq 1 150); do grep -q "^Stop with Ctrl-C" "$work/job.out" && break; sleep 0.2; done
host=$(sed -n 's/.*host process \([0-9]*\).*/\1/p' "$work/job.out")
[ -n "$host" ] || { echo "the main job did not start"; cat "$work/job.err"; exit 1; }

# One small study, so the queue and its workers are there as after a morning's work.
mkdir -p "$work/study"
SOURCE_DIR=$root "$py" - "$work/study" <<'PY'
import sys, os
sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "tests", "host"))
import pydicom, pydicom.data
from pydicom.uid import generate_uid
src = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
study, series = generate_uid(), generate_uid()
for i in range(3):
    ds = src.copy()
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.save_as(os.path.join(sys.argv[1], "ct%d.dcm" % i))
PY
TCP_NODELAY=1 storescu -aec STORAGE_AE +sd 127.0.0.1 "$port" "$work/study" >/dev/null
# Idle once the three objects are in the store and the list counts no open job after them.
for _ in $(seq 1 600); do
  sed -n '/objects in the store: 3$/,$p' "$work/job.out" | grep -q '"count":"0"' && break
  sleep 0.2
done
sed -n '/objects in the store: 3$/,$p' "$work/job.out" | grep -q '"count":"0"' || { echo "the study did not go through"; exit 1; }
sleep 5

scp_port=$(free_port)
mkdir -p "$work/scp"
TCP_NODELAY=1 storescp -od "$work/scp" "$scp_port" >/dev/null 2>&1 &
scp_pid=$!
sleep 2
hz=$(getconf CLK_TCK)
floor_bin="$build/bin/window_timer_floor_bench"
[ -x "$floor_bin" ] && "$floor_bin" "$seconds" > "$work/floor.out" &
floor_pid=$!
host0=$(ticks "$host") scp0=$(ticks "$scp_pid")
[ -n "${IDLE_THREADS:-}" ] && for t in /proc/$host/task/*; do echo "$(basename $t) $(awk "{print \$14+\$15}" $t/stat) $(cat $t/comm)"; done | sort > "$work/a"
sleep "$seconds"
host1=$(ticks "$host") scp1=$(ticks "$scp_pid")
threads=$(ls "/proc/$host/task" | wc -l)
[ -n "${IDLE_THREADS:-}" ] && for t in /proc/$host/task/*; do echo "$(basename $t) $(awk "{print \$14+\$15}" $t/stat) $(cat $t/comm)"; done | sort | join "$work/a" - | awk "{d=\$4-\$2; if (d>0) print \"thread\", \$1, d, \"ticks\"}"
ours=$(echo "($host1 - $host0) * 100 / $hz / $seconds" | bc -l)
theirs=$(echo "($scp1 - $scp0) * 100 / $hz / $seconds" | bc -l)
printf 'idle host (Carvelin + libStrandel.so): %.3f %% of a core over %d s, %d threads\n' "$ours" "$seconds" "$threads"
printf 'idle storescp                        : %.3f %% of a core over %d s\n' "$theirs" "$seconds"
wait "$floor_pid" 2>/dev/null || true
if [ -s "$work/floor.out" ]; then
  read -r floor floor_wakes _ < "$work/floor.out"
  printf 'bare window, two 10 ms timers        : %.3f %% of a core over %d s (%d timer messages)\n' "$floor" "$seconds" "$floor_wakes"
  printf 'host above that floor                : %+.3f %% of a core\n' "$(echo "$ours - $floor" | bc -l)"
else
  echo "bare window, two 10 ms timers        : not built (configure with -DBUILD_BENCH=ON)"
fi
if [ "$(echo "$theirs > 0" | bc -l)" = 1 ]; then
  printf 'ratio ours/storescp: %.1f\n' "$(echo "$ours / $theirs" | bc -l)"
else
  printf 'ratio ours/storescp: storescp used no measurable CPU (%d ticks a second)\n' "$hz"
fi
