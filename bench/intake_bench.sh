#!/usr/bin/env bash
# Intake of a CBCT series (500 CT slices of 512 x 512, 16 bits: about 513 KB a slice) sent by
# storescu over one association: our Storage SCP with an upload list as its sink (each object
# analysed with the vendor fix-ups, stored in the dicom folder, journalled and listed through 3510,
# its compression queued on the list's pool) against DCMTK's storescp writing the same series to
# files, in one run, both on 127.0.0.1 with TCP_NODELAY=1 and their default PDU sizes. Best of three
# rounds each (INTAKE_BENCH_ROUNDS).
#
# The figure is the sender's: storescu's wall time from its start to its exit, when every object
# was answered and the association released (ours answers the release once what it stored is
# flushed to the device). Goals: ours at most 1.5 times storescp's, and at most 1.2 times that of
# storescp followed by the fdatasync of each file it wrote and the fsync of its folder (the same
# durability). Also printed: ours until the program ends (every object listed and compressed), and
# ours with every flush to the device turned off (bench/no_flush_shim.cpp preloaded), which gives
# what the durable record costs (goal: at most 10 %).
#
# Then the cases of the intake alone, printed after these (see the end of this script).
#
# Usage: bench/intake_bench.sh [build dir [baseline build dir]]. INTAKE_BENCH_SLICES sets the
# series length, INTAKE_BENCH_ROUNDS the rounds of the series (3; a noisy machine wants more), and
# INTAKE_BENCH_CASE_ROUNDS those of the small and medium cases (9);
# INTAKE_BENCH_STANDIN=1 analyses with a stand-in that reads the UIDs only. A
# baseline build (an earlier version's intake_bench) runs in the same rounds and is printed too.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
baseline=${2:+$(cd "$2" && pwd)}
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3
slices=${INTAKE_BENCH_SLICES:-500}
rounds=${INTAKE_BENCH_ROUNDS:-3}
export INTAKE_BENCH_STANDIN=${INTAKE_BENCH_STANDIN:-0} TCP_NODELAY=1
for dir in "$build" ${baseline:+"$baseline"}; do
  [ -x "$dir/bin/intake_bench" ] && [ -f "$build/lib/libno_flush_shim.so" ] || { echo "build the intake_bench target in $dir first"; exit 1; }
done
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

$py "$here/../tests/Strandel/intake_files.py" "$work/ct" ct "$slices"
bytes=$(du -cb "$work"/ct/*.dcm | tail -1 | cut -f1)
free_port() { $py -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
now() { date +%s.%N; }
span() { echo "$2 - $1" | bc -l; }

# Prints storescp's span and the span until its files were flushed. $2: the folder of objects.
peer_round() {
  local port out files=("$2"/*.dcm); port=$(free_port); out="$work/peer.$1"; mkdir -p "$out"
  storescp -aet STORESCP +uf -od "$out" -fe .dcm "$port" >"$work/storescp.log" 2>&1 &
  local pid=$!; pids+=("$pid")
  wait_port "$port"
  local t0; t0=$(now)
  storescu -aec STORESCP 127.0.0.1 "$port" "${files[@]}"
  local t1; t1=$(now)
  # What storescp wrote made durable afterwards: each file's data, then the folder's entries.
  sync --data "$out"/*.dcm && sync "$out"
  local t2; t2=$(now)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  [ "$(ls "$out" | wc -l)" -eq "${#files[@]}" ] || { echo "storescp stored $(ls "$out" | wc -l) files"; exit 1; }
  rm -rf "$out"
  echo "$(span "$t0" "$t1") $(span "$t0" "$t2")"
}

# Prints storescu's span, the span until the program ended and the window thread's time per object
# in microseconds ("-" from a program that does not tell it). $2: build, $3: 0 to turn the
# flushes to the device off, $4: the folder of objects. With $5, the peak resident size of the
# program (kB) is written to that file.
our_round() {
  local port out preload="" files=("$4"/*.dcm) timer=(); port=$(free_port); out="$work/ours.$1"
  [ "$3" = 0 ] && preload="$build/lib/libno_flush_shim.so"
  [ -n "${5:-}" ] && timer=(/usr/bin/time -o "$5" -f %M)
  LD_PRELOAD=$preload "${timer[@]}" "$2/bin/intake_bench" "$port" "$out" "${#files[@]}" >"$work/ours.log" 2>&1 &
  local pid=$!; pids+=("$pid")
  wait_port "$port"
  local t0; t0=$(now)
  storescu -aec STORAGE_AE 127.0.0.1 "$port" "${files[@]}"
  local t1; t1=$(now)
  wait "$pid" || { echo "intake_bench failed:" >&2; cat "$work/ours.log" >&2; exit 1; }
  local t2; t2=$(now)
  [ "$(ls "$out/dicom" | wc -l)" -eq "${#files[@]}" ] || { echo "we stored $(ls "$out/dicom" | wc -l) files"; exit 1; }
  rm -rf "$out"
  local window; window=$(sed -n 's/^window thread: \([0-9]*\) us per object$/\1/p' "$work/ours.log")
  echo "$(span "$t0" "$t1") $(span "$t0" "$t2") ${window:--}"
}

best() { printf '%s\n' "$@" | sort -g | head -1; }
peer=(); synced=(); sent=(); ended=(); loose=(); bsent=(); bended=()
for round in $(seq "$rounds"); do
  read -r s e <<<"$(peer_round "$round" "$work/ct")"; peer+=("$s"); synced+=("$e")
  read -r s e _ <<<"$(our_round "$round" "$build" 1 "$work/ct")"; sent+=("$s"); ended+=("$e")
  read -r s e _ <<<"$(our_round "$round" "$build" 0 "$work/ct")"; loose+=("$s")
  if [ -n "$baseline" ]; then read -r s e _ <<<"$(our_round "$round" "$baseline" 1 "$work/ct")"; bsent+=("$s"); bended+=("$e"); fi
done
tp=$(best "${peer[@]}"); td=$(best "${synced[@]}"); ts=$(best "${sent[@]}"); te=$(best "${ended[@]}"); tl=$(best "${loose[@]}")
mb=$(echo "$bytes / 1048576" | bc -l)
line() { printf '%-40s %7.3f s  %4.0f files/s  %6.1f MB/s\n' "$1" "$2" "$(echo "$slices / $2" | bc -l)" "$(echo "$mb / $2" | bc -l)"; }
printf 'objects: %d, %.1f MB; analysis: %s\n' "$slices" "$mb" "$([ "$INTAKE_BENCH_STANDIN" = 1 ] && echo stand-in || echo product)"
line "storescp:" "$tp"
line "storescp, then fdatasync of its files:" "$td"
line "intake, answered and flushed:" "$ts"
line "intake, until compressed:" "$te"
line "intake, without any flush:" "$tl"
printf 'ratio time intake/storescp: %.2f (goal <= 1.5)\n' "$(echo "$ts / $tp" | bc -l)"
printf 'ratio time intake/(storescp + fdatasync of its files): %.2f (goal <= 1.2)\n' "$(echo "$ts / $td" | bc -l)"
printf 'durable record (flushes to the device): %+.1f %% of the time without it (goal <= 10 %%)\n' "$(echo "($ts - $tl) * 100 / $tl" | bc -l)"
if [ -n "$baseline" ]; then
  tb=$(best "${bsent[@]}"); tbe=$(best "${bended[@]}")
  line "baseline, answered ($baseline):" "$tb"
  line "baseline, until it ended:" "$tbe"
  printf 'ratio time baseline/storescp: %.2f; intake/baseline: %.2f\n' "$(echo "$tb / $tp" | bc -l)" "$(echo "$ts / $tb" | bc -l)"
fi

# The intake's own cases, with the flushes to the device off on both sides (storescp makes none;
# ours runs with the shim): 400 small slices (140 x 140, about 39 KB), 150 slices of 512 KB and 400
# slices of 32 KB (that one also durable), best of the rounds each; then the peak resident size of
# our program for one multi-frame object of INTAKE_BENCH_LARGE_MB megabytes (200 by default)
# against the object's size, once with smooth frames and once with noisy ones.
$py "$here/../tests/Strandel/intake_files.py" "$work/small" ct 400 140
mkdir -p "$work/medium"
for f in $(ls "$work"/ct/*.dcm | head -150); do ln -s "$f" "$work/medium/"; done
# These cases take a fraction of a second a round: they run more rounds (INTAKE_BENCH_CASE_ROUNDS, 9), the
# three programs in turn, and print the median beside the best, so that one lucky or unlucky round of a noisy
# machine does not make the figure.
case_rounds=${INTAKE_BENCH_CASE_ROUNDS:-9}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
# The window thread's time per object (the median of the rounds) of the case just run: what a
# host's view could not paint or answer meanwhile.
windows=() bwindows=()
window_line() {
  local line="" m
  m=$(median "${windows[@]}"); line="ours ${m} us"
  if [ -n "$baseline" ]; then m=$(median "${bwindows[@]}"); line+=", base ${m} us"; fi
  printf '%-44s %s\n' "" "window thread per object (median): $line"
}
ratio_case() {
  local peer=() ours=() based=() s e w tp to mp mo
  windows=() bwindows=()
  for round in $(seq "$case_rounds"); do
    read -r s e <<<"$(peer_round "$round" "$2")"; peer+=("$s")
    read -r s e w <<<"$(our_round "$round" "$build" 0 "$2")"; ours+=("$s"); windows+=("$w")
    if [ -n "$baseline" ]; then read -r s e w <<<"$(our_round "$round" "$baseline" 0 "$2")"; based+=("$s"); bwindows+=("$w"); fi
  done
  tp=$(best "${peer[@]}"); to=$(best "${ours[@]}"); mp=$(median "${peer[@]}"); mo=$(median "${ours[@]}")
  printf '%-44s ours %7.3f s  storescp %7.3f s  ratio %.2f (goal <= %s); medians %.3f / %.3f s: %.2f\n' "$1, no flushes:" \
    "$to" "$tp" "$(echo "$to / $tp" | bc -l)" "$3" "$mo" "$mp" "$(echo "$mo / $mp" | bc -l)"
  if [ -n "$baseline" ]; then
    local tb mb; tb=$(best "${based[@]}"); mb=$(median "${based[@]}")
    printf '%-44s base %7.3f s  storescp %7.3f s  ratio %.2f; medians %.3f / %.3f s: %.2f\n' "" "$tb" "$tp" \
      "$(echo "$tb / $tp" | bc -l)" "$mb" "$mp" "$(echo "$mb / $mp" | bc -l)"
  fi
}
ratio_case "400 slices of 39 KB" "$work/small" 1.5
ratio_case "150 slices of 512 KB" "$work/medium" 1.2
# The per-object cost of small objects: 400 slices of 128 x 128 (32 KB), without flushes on either
# side (goal <= 1.3), and durable: ours with its flushes against storescp followed by the fdatasync
# of its files (goal <= 1.0). Both also print the window thread's time per object (the list's
# record of each object), ours and the baseline's.
$py "$here/../tests/Strandel/intake_files.py" "$work/tiny" ct 400 128
ratio_case "400 slices of 32 KB" "$work/tiny" 1.3
window_line
durable_case() {
  local synced=() ours=() based=() s e w
  windows=() bwindows=()
  for round in $(seq "$case_rounds"); do
    read -r s e <<<"$(peer_round "$round" "$2")"; synced+=("$e")
    read -r s e w <<<"$(our_round "$round" "$build" 1 "$2")"; ours+=("$s"); windows+=("$w")
    if [ -n "$baseline" ]; then read -r s e w <<<"$(our_round "$round" "$baseline" 1 "$2")"; based+=("$s"); bwindows+=("$w"); fi
  done
  local td to md mo
  td=$(best "${synced[@]}"); to=$(best "${ours[@]}"); md=$(median "${synced[@]}"); mo=$(median "${ours[@]}")
  printf '%-44s ours %7.3f s  storescp+fdatasync %7.3f s  ratio %.2f (goal <= %s); medians %.3f / %.3f s: %.2f\n' \
    "$1, durable:" "$to" "$td" "$(echo "$to / $td" | bc -l)" "$3" "$mo" "$md" "$(echo "$mo / $md" | bc -l)"
  if [ -n "$baseline" ]; then
    local tb mb; tb=$(best "${based[@]}"); mb=$(median "${based[@]}")
    printf '%-44s base %7.3f s  storescp+fdatasync %7.3f s  ratio %.2f; medians %.3f / %.3f s: %.2f\n' "" "$tb" "$td" \
      "$(echo "$tb / $td" | bc -l)" "$mb" "$md" "$(echo "$mb / $md" | bc -l)"
  fi
}
durable_case "400 slices of 32 KB" "$work/tiny" 1.0
window_line
large=${INTAKE_BENCH_LARGE_MB:-200}
$py "$here/../tests/Strandel/intake_files.py" "$work/large" multiframe "$large"
$py "$here/../tests/Strandel/intake_files.py" "$work/noisy" multiframe "$large" noisy
# $3: the folder of the object.
peak_case() {
  local kb size; our_round 1 "$2" 0 "$3" "$work/rss" >/dev/null
  kb=$(tail -1 "$work/rss"); size=$(stat -c %s "$3"/*.dcm)
  printf '%-44s peak RSS %6.1f MB  object %6.1f MB  ratio %.2f (goal <= 1.5)\n' "$1" "$(echo "$kb / 1024" | bc -l)" \
    "$(echo "$size / 1048576" | bc -l)" "$(echo "$kb * 1024 / $size" | bc -l)"
}
# The sawtooth object compresses to little; the noisy one keeps about a third of its size in
# fragments, as a device's frames do.
for object in large noisy; do
  peak_case "one multi-frame object ($object), ours:" "$build" "$work/$object"
  [ -n "$baseline" ] && peak_case "one multi-frame object ($object), baseline:" "$baseline" "$work/$object"
done
true
