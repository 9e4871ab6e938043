#!/usr/bin/env bash
# The worklist SCU against DCMTK's wlmscpfs serving worklist files made with dump2dcm: two
# scheduled steps of one study, and a study without accession number. wlmscpfs starts once; the
# WorklistSCUPeer tests then run against it in one process, plus a port where nothing listens.
set -euo pipefail
for tool in wlmscpfs dump2dcm; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
scratch=$(mktemp -d)
wlm_pid=
cleanup() {
  [ -n "$wlm_pid" ] && kill "$wlm_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

db="$scratch/db/WLM"
mkdir -p "$db"
touch "$db/lockfile"
# item <file> <patient id> <accession> <study uid> <step id>
item() {
  cat > "$scratch/$1.dump" <<DUMP
(0008,0005) CS [ISO_IR 100]
(0008,0050) SH [$3]
(0010,0010) PN [Doe^John]
(0010,0020) LO [$2]
(0010,0030) DA [19900101]
(0010,0040) CS [M]
(0020,000d) UI [$4]
(0032,1060) LO [Dental pano]
(0040,0100) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=6)
    (0008,0060) CS [DX]
    (0040,0001) AE [SCANNER1]
    (0040,0002) DA [20240305]
    (0040,0003) TM [093000]
    (0040,0007) LO [Dental pano]
    (0040,0009) SH [$5]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
(0040,1001) SH [RP1]
DUMP
  dump2dcm +te "$scratch/$1.dump" "$db/$1.wl"
}
item step1 PID001 ACC001 1.2.826.0.1.3680043.2.1143.11 SPS1
item step2 PID001 ACC001 1.2.826.0.1.3680043.2.1143.11 SPS2
item noacc PID002 "" 1.2.826.0.1.3680043.2.1143.12 SPS3

# True once process $1 itself listens on port $2: a free port can be taken by another check's
# server before wlmscpfs binds it, and a connect alone would then reach that server.
listens() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys
pid, port = sys.argv[1], int(sys.argv[2])
inodes = set()
for name in ("/proc/net/tcp", "/proc/net/tcp6"):
    try:
        for line in open(name).readlines()[1:]:
            f = line.split()
            if int(f[1].rsplit(":", 1)[1], 16) == port and f[3] == "0A":
                inodes.add(f[9])
    except OSError:
        pass
try:
    fds = os.listdir("/proc/%s/fd" % pid)
except OSError:
    sys.exit(1)
for fd in fds:
    try:
        if os.readlink("/proc/%s/fd/%s" % (pid, fd)).strip("socket:[]") in inodes:
            sys.exit(0)
    except OSError:
        pass
sys.exit(1)
PY
}
for attempt in 1 2 3 4 5; do
  port=$(free_port)
  TCP_NODELAY=1 wlmscpfs -dfp "$scratch/db" -csk "$port" > "$scratch/wlm.log" 2>&1 &
  wlm_pid=$!
  for _ in $(seq 200); do
    listens "$wlm_pid" "$port" && break
    kill -0 "$wlm_pid" 2>/dev/null || break
    sleep 0.05
  done
  listens "$wlm_pid" "$port" && break
  kill "$wlm_pid" 2>/dev/null || true
  wait "$wlm_pid" 2>/dev/null || true
  wlm_pid=
  [ "$attempt" = 5 ] && { cat "$scratch/wlm.log"; echo "wlmscpfs did not listen"; exit 1; }
done
export WLM_PORT=$port WLM_DOWN_PORT=$(free_port)
timeout 300 "$BIN_DIR/Strandel_tests" --gtest_filter='WorklistSCUPeer*' --gtest_brief=1 || { cat "$scratch/wlm.log"; exit 1; }
