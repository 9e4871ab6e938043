#!/usr/bin/env bash
# Worklist C-FIND returning 100 items: the upload list's Worklist SCP answering from the fake work
# server against DCMTK's wlmscpfs answering the same 100 items from .wl files, asked by the same
# findscu command; prints ms per query of each and the ratio of items per second (above 1: ours is
# faster). Usage: bench/worklist_find_bench.sh [build dir] (configured with -DBUILD_BENCH=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ -x "$build/bin/worklist_find_bench" ] || { echo "missing $build/bin/worklist_find_bench: build it first"; exit 1; }
for tool in findscu wlmscpfs dump2dcm; do command -v $tool >/dev/null || { echo "missing $tool"; exit 1; }; done
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return; sleep 0.05; done; }

# The same 100 patients for both: .wl files for wlmscpfs, the worklist answer of the fake.
mkdir -p "$work/db/BENCH"
touch "$work/db/BENCH/lockfile"
items="["
for i in $(seq -w 1 100); do
  cat > "$work/item.dump" <<DUMP
(0008,0005) CS [ISO_IR 100]
(0008,0050) SH [ACC$i]
(0010,0010) PN [Patient^No$i]
(0010,0020) LO [P$i]
(0010,0030) DA [19900101]
(0010,0040) CS [M]
(0020,000d) UI [1.2.826.0.1.3680043.2.1143.9$i]
(0032,1060) LO [Dental pano]
(0040,0100) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=6)
    (0008,0060) CS [DX]
    (0040,0001) AE [SCANNER1]
    (0040,0002) DA [20240305]
    (0040,0003) TM [093000]
    (0040,0007) LO [Dental pano]
    (0040,0009) SH [SPS$i]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
(0040,1001) SH [RP$i]
DUMP
  dump2dcm +te "$work/item.dump" "$work/db/BENCH/item$i.wl"
  items+="{\"StudyUIDFromStudyPart\":\"1.2.826.0.1.3680043.2.1143.9$i\",\"PatientName\":\"Patient No$i\",\"PatientID\":\"P$i\",\"AccessionNumber\":\"ACC$i\",\"ModalityCode\":\"DX\"},"
done
items="${items%,}]"

/usr/bin/python3 "$root/tests/fakes/http_fake.py" > "$work/fake.port" 2>"$work/fake.err" & pids+=($!)
for _ in $(seq 100); do [ -s "$work/fake.port" ] && break; sleep 0.05; done
export FAKE_BASE="http://127.0.0.1:$(head -1 "$work/fake.port")"
curl -s -X POST --data-binary "{\"code\":1,\"list\":$items}" "$FAKE_BASE/fake/answer/saastool/worklist" >/dev/null

WLM_PORT=$(port)
TCP_NODELAY=1 wlmscpfs -dfp "$work/db" "$WLM_PORT" >"$work/wlm.log" 2>&1 & pids+=($!)
wait_port "$WLM_PORT"
export WLM_PORT OUR_PORT=$(port) BENCH_SCRATCH=$work
"$build/bin/worklist_find_bench" "${@:2}"
