# Sourced by the OSS client's peer checks and benchmark: starts the OSS fake (tests/fakes/
# oss_fake.py) over HTTPS on 127.0.0.1 with a certificate for *.oss-test.invalid signed by a test CA
# made here, with a fresh access key id and secret.
#   oss_peer_start DIR [open]   sets OSS_PORT, OSS_CA, OSS_DOMAIN, OSS_BUCKET, OSS_KEY_ID, OSS_SECRET
#   oss_peer_stop
# Clients reach the fake by mapping <bucket>.oss-test.invalid:443 to 127.0.0.1:OSS_PORT.

OSS_PEER_PID=""

oss_peer_start() {
  local dir=$1 mode=${2:-} i
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=oss-test-ca" -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=oss-test.invalid" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=DNS:*.oss-test.invalid,DNS:oss-test.invalid\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
  export OSS_DOMAIN=oss-test.invalid OSS_BUCKET=bkt OSS_CA="$dir/ca.pem"
  OSS_KEY_ID="LTAIkey$(openssl rand -hex 6)"
  OSS_SECRET="secret$(openssl rand -hex 12)"
  export OSS_KEY_ID OSS_SECRET
  /usr/bin/python3 "$SOURCE_DIR/tests/fakes/oss_fake.py" "$dir/server.pem" "$dir/server.key" "$OSS_KEY_ID" "$OSS_SECRET" $mode \
    > "$dir/fake.out" 2> "$dir/fake.err" &
  OSS_PEER_PID=$!
  for i in $(seq 100); do
    OSS_PORT=$(head -1 "$dir/fake.out" 2>/dev/null || true)
    [ -n "$OSS_PORT" ] && break
    sleep 0.1
  done
  [ -n "$OSS_PORT" ] || { echo "the OSS fake did not start:"; cat "$dir/fake.err"; return 1; }
  export OSS_PORT
}

oss_peer_stop() {
  [ -n "$OSS_PEER_PID" ] || return 0
  kill "$OSS_PEER_PID" 2>/dev/null || true
  wait "$OSS_PEER_PID" 2>/dev/null || true
  OSS_PEER_PID=""
}
