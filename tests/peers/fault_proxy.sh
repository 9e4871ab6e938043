# Sourced by peer checks: starts the fault-injecting proxy (tests/WebService/s3_fault_proxy.py) on
# 127.0.0.1 in front of a store on this machine, with an empty rules file, and stops it by its PID.
#   fault_proxy_start UPSTREAM_PORT DIR [CERT KEY]   sets FAULT_PROXY_PORT and FAULT_RULES (the
#                                                     rules file); with CERT and KEY it speaks TLS
#   fault_proxy_stop
FAULT_PROXY_PID=""

fault_proxy_start() {
  local upstream=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  FAULT_RULES="$dir/rules.json"
  echo "[]" > "$FAULT_RULES"
  /usr/bin/python3 "$SOURCE_DIR/tests/WebService/s3_fault_proxy.py" "$upstream" "$FAULT_RULES" "$@" > "$dir/proxy.out" 2>&1 &
  FAULT_PROXY_PID=$!
  FAULT_PROXY_PORT=""
  for _ in $(seq 1 100); do
    FAULT_PROXY_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$dir/proxy.out")
    [ -n "$FAULT_PROXY_PORT" ] && break
    sleep 0.1
  done
  [ -n "$FAULT_PROXY_PORT" ] || { echo "the fault proxy did not start:"; cat "$dir/proxy.out"; return 1; }
  export FAULT_PROXY_PORT FAULT_RULES
}

fault_proxy_stop() {
  [ -n "$FAULT_PROXY_PID" ] || return 0
  kill "$FAULT_PROXY_PID" 2>/dev/null || true
  wait "$FAULT_PROXY_PID" 2>/dev/null || true
  FAULT_PROXY_PID=""
}
