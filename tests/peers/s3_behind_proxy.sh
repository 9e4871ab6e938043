# Sourced by peer checks: s3rver with the fault proxy in front of it, the store of the host checks
# that read tests/host/s3_line.py's environment; stopped by their PIDs.
#   s3_behind_proxy_start DIR   starts both under DIR; exports S3_ENDPOINT, S3_FAULT_ENDPOINT,
#                               S3_FAULT_RULES and S3_STORE_DIR
#   s3_behind_proxy_stop
source "$SOURCE_DIR/tests/peers/s3rver.sh"
source "$SOURCE_DIR/tests/peers/fault_proxy.sh"

s3_behind_proxy_start() {
  local dir=$1
  s3rver_start "$dir/s3" || return $?
  fault_proxy_start "${S3_ENDPOINT##*:}" "$dir/proxy" || return $?
  export S3_FAULT_ENDPOINT="http://127.0.0.1:$FAULT_PROXY_PORT" S3_FAULT_RULES="$FAULT_RULES" S3_STORE_DIR="$dir/s3/store"
}

s3_behind_proxy_stop() {
  fault_proxy_stop
  s3rver_stop
}
