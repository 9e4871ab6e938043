# Sourced by the peer scripts that start Orthanc from tests/common/orthanc_peer.json.
#
# orthanc_start WORK [SCP_PORT]: writes WORK/orthanc/orthanc.json with ports of its own (and our SCP,
# AE title STORAGE_AE on SCP_PORT, registered as modality "strandel" when given), starts Orthanc and
# waits until its REST API answers; sets orthanc_pid, api and dicom_port. A port is chosen free and then bound by
# Orthanc a moment later: another check's connection may take it in between, and Orthanc then ends
# at once, so it is started again on new ports (three tries). Orthanc first creates its database and
# loads its plugins, which on a loaded 2-core machine has taken more than 10 s: it is given 60.
# Fails, with the end of Orthanc's log, when Orthanc does not answer.
orthanc_start() {
  local work=$1 scp_port=${2:-} http_port try
  local template="$SOURCE_DIR/tests/common/orthanc_peer.json" log="$work/orthanc/orthanc.log"
  mkdir -p "$work/orthanc/db" "$work/orthanc/tmp" "$work/orthanc/worklists"
  for try in 1 2 3; do
    read -r http_port dicom_port < <(/usr/bin/python3 -c '
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')
    local modality=()
    [[ -z "$scp_port" ]] ||
      modality=(-e "s#\"storescp\" : \[ \"STORESCP\", \"127.0.0.1\", 11112 \]#\"strandel\" : [ \"STORAGE_AE\", \"127.0.0.1\", $scp_port ]#")
    sed -e "s#\$SCRATCH/orthanc-peer#$work/orthanc#g" -e "s#\"HttpPort\" : 8042#\"HttpPort\" : $http_port#" \
        -e "s#\"DicomPort\" : 4242#\"DicomPort\" : $dicom_port#" "${modality[@]}" "$template" >"$work/orthanc/orthanc.json"
    if [[ -n "$scp_port" ]] && ! grep -q '"strandel"' "$work/orthanc/orthanc.json"; then
      echo "FAIL: cannot register our SCP in the Orthanc configuration"
      return 1
    fi
    TCP_NODELAY=1 Orthanc "$work/orthanc/orthanc.json" >"$log" 2>&1 &
    orthanc_pid=$!
    api="http://127.0.0.1:$http_port"
    local _
    for _ in $(seq 600); do
      curl -sf "$api/system" >/dev/null && return 0
      kill -0 "$orthanc_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$orthanc_pid" 2>/dev/null; then
      echo "FAIL: Orthanc did not answer at $api within 60 s:"
      tail -n 20 "$log"
      return 1
    fi
    wait "$orthanc_pid" 2>/dev/null || true
    orthanc_pid=""
    grep -q "already in use" "$log" || break
  done
  echo "FAIL: Orthanc ended before it answered (try $try):"
  tail -n 20 "$log"
  return 1
}
