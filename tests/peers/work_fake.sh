# The Python fake of the work server (tests/fakes/http_fake.py) on 127.0.0.1 at a port it chooses.
# Source this file, then: work_fake_start DIR (exports FAKE_BASE; the fake's errors in DIR/fake.err)
# and work_fake_stop (stops it by its PID).
WORK_FAKE_PID=

work_fake_start() {
  local dir=$1 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  /usr/bin/python3 "$root/tests/fakes/http_fake.py" > "$dir/fake.port" 2> "$dir/fake.err" &
  WORK_FAKE_PID=$!
  for _ in $(seq 100); do
    [ -s "$dir/fake.port" ] && break
    sleep 0.05
  done
  [ -s "$dir/fake.port" ] || { echo "the fake did not start:"; cat "$dir/fake.err"; return 1; }
  export FAKE_BASE="http://127.0.0.1:$(head -1 "$dir/fake.port")"
}

work_fake_stop() {
  [ -n "$WORK_FAKE_PID" ] && kill "$WORK_FAKE_PID" 2>/dev/null || true
  WORK_FAKE_PID=
}
