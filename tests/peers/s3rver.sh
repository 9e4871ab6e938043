# Sourced by peer checks: starts s3rver (installed by scripts/setup under the peer folder) on
# 127.0.0.1 at a free port with the bucket dicom-test, and stops it by its PID.
#   s3rver_start DATA_DIR   sets S3_ENDPOINT, S3_PID; returns 77 when s3rver is missing
#   s3rver_stop
#   s3rver_aws_env          exports what aws-cli needs to talk to s3rver and to nothing else
S3RVER_BIN="${STRANDEL_PEER_DIR:-$HOME/.cache/strandel-peers}/s3rver/node_modules/.bin/s3rver"

s3rver_start() {
  local data="$1"
  command -v node >/dev/null && [ -x "$S3RVER_BIN" ] || { echo "SKIP: s3rver missing (bash scripts/setup installs it)"; return 77; }
  mkdir -p "$data/store"
  "$S3RVER_BIN" -d "$data/store" -a 127.0.0.1 -p 0 --no-vhost-buckets --configure-bucket dicom-test > "$data/s3rver.log" 2>&1 &
  S3_PID=$!
  local port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$data/s3rver.log")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "s3rver did not start:"; cat "$data/s3rver.log"; return 1; }
  S3_ENDPOINT="http://127.0.0.1:$port"
  export S3_ENDPOINT
}

s3rver_stop() {
  if [ -n "${S3_PID:-}" ]; then
    kill "$S3_PID" 2>/dev/null || true
    wait "$S3_PID" 2>/dev/null || true
  fi
  S3_PID=""
}

s3rver_aws_env() {
  export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 \
    AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null AWS_EC2_METADATA_DISABLED=true
}
