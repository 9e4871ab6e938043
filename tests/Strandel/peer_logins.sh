#!/usr/bin/env bash
# ctest-waits
# Logins against the Python fake of the work server (started once for all the Logins tests): the
# fake deciphers the requests on its own, serves a QR image made by qrencode, and zbarimg must read
# the image the upload thread downloaded back to the encoded text.
set -euo pipefail
[ -x /usr/bin/python3 ] || { echo "SKIP: /usr/bin/python3 missing"; exit 77; }
command -v openssl >/dev/null || { echo "SKIP: openssl missing"; exit 77; }
command -v qrencode >/dev/null || { echo "SKIP: qrencode missing"; exit 77; }
command -v zbarimg >/dev/null || { echo "SKIP: zbarimg missing"; exit 77; }
scratch=$(mktemp -d)
fake_pid=
tls_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  [ -n "$tls_pid" ] && kill "$tls_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
/usr/bin/python3 "$SOURCE_DIR/tests/fakes/http_fake.py" > "$scratch/port" 2> "$scratch/fake.err" &
fake_pid=$!
# A second fake over HTTPS with a self-signed certificate: a work server whose certificate does not verify.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
FAKE_TLS_CERT="$scratch/cert.pem" FAKE_TLS_KEY="$scratch/key.pem" \
  /usr/bin/python3 "$SOURCE_DIR/tests/fakes/http_fake.py" > "$scratch/tls.port" 2> "$scratch/tls.err" &
tls_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch/port" ] && [ -s "$scratch/tls.port" ] && break
  sleep 0.05
done
[ -s "$scratch/port" ] || { echo "the fake did not start:"; cat "$scratch/fake.err"; exit 1; }
[ -s "$scratch/tls.port" ] || { echo "the TLS fake did not start:"; cat "$scratch/tls.err"; exit 1; }
export FAKE_TLS_BASE="https://127.0.0.1:$(head -1 "$scratch/tls.port")"
text="login-scan 5b21e0"
qrencode -s 4 -o "$scratch/qr.png" "$text"
export FAKE_BASE="http://127.0.0.1:$(head -1 "$scratch/port")"
# Retry pauses of a second run 20 times faster.
STRANDEL_TIME_SCALE=20 QR_PNG="$scratch/qr.png" QR_OUT="$scratch/held.png" timeout 300 "$BIN_DIR/Strandel_tests" \
  --gtest_filter='LoginsPeer*:QRLoginPeer*' --gtest_brief=1 || { cat "$scratch/fake.err"; exit 1; }
read_back=$(zbarimg --quiet --raw "$scratch/held.png")
[ "$read_back" = "$text" ] || { echo "FAILED: zbarimg read '$read_back'"; exit 1; }
echo "zbarimg read the downloaded image: $read_back"
