#!/usr/bin/env bash
# Forwarding a 500-slice CT (512x512, 16 bits, Explicit VR Little Endian, written with pydicom):
# the storage forwarder sending it from its transfer folder, against DCMTK's storescu sending the
# same files, both to one storescp (TCP_NODELAY on both ends) that stores nothing (--ignore), so
# that the senders are compared. Best of three runs each; prints files/s, MB/s and the ratio
# (above 1: the forwarder is faster).
# Usage: bench/storage_forwarder_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
[ -x "$bin/storage_forwarder_bench" ] || { echo "missing $bin/storage_forwarder_bench: build it first"; exit 1; }
work=$(mktemp -d)
scp_pid=
trap '[ -n "$scp_pid" ] && kill $scp_pid 2>/dev/null; rm -rf "$work"' EXIT
export TCP_NODELAY=1
/usr/bin/python3 "$root/tests/Strandel/forward_objects.py" series "$work/src" 500
count=$(ls "$work/src" | wc -l)
bytes=$(cat "$work"/src/*.dcm | wc -c)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
storescp --ignore -aet OV "$port" > "$work/storescp.log" 2>&1 &
scp_pid=$!
for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done

ours=$("$bin/storage_forwarder_bench" "$port" "$work"/src/*.dcm)
best=999999
for _ in 1 2 3; do
  t0=$(date +%s.%N)
  storescu -aec OV +sd 127.0.0.1 "$port" "$work/src" > "$work/storescu.log" 2>&1 || { tail -3 "$work/storescu.log"; exit 1; }
  t=$(echo "$(date +%s.%N) - $t0" | bc -l)
  best=$(echo "if ($t < $best) $t else $best" | bc -l)
done
report() { printf "%-12s %8.3f s %8.1f files/s %8.1f MB/s\n" "$1" "$2" "$(echo "$count / $2" | bc -l)" "$(echo "$bytes / 1048576 / $2" | bc -l)"; }
report forwarder "$ours"
report storescu "$best"
printf "ratio (forwarder / storescu, files/s): %.2f\n" "$(echo "$best / $ours" | bc -l)"
