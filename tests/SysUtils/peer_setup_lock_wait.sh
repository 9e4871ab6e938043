#!/usr/bin/env bash
# scripts/setup while another package manager holds the lock, with stand-ins for apt-get,
# dpkg-query and sudo first on PATH (no real package is touched): it waits and then installs, and
# gives up with a clear message once its wait has run out; npm, installed on its own when the S3
# peer is missing, waits for the lock as well.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/peers/s3rver/node_modules/.bin"
printf '#!/bin/sh\nexit 0\n' >"$work/peers/s3rver/node_modules/.bin/s3rver"
printf '#!/bin/sh\necho "${DPKG_STATUS:-unknown ok not-installed}"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
# Holds the lock for the first $LOCKED_CALLS calls (every call when it is "always").
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
calls=$(cat "$APT_CALLS" 2>/dev/null || echo 0)
echo $((calls + 1)) >"$APT_CALLS"
echo "apt-get $*" >>"$APT_CALLS.log"
if [ "$LOCKED_CALLS" = always ] || [ "$calls" -lt "$LOCKED_CALLS" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
case "$*" in *install*) echo "Setting up cmake (3.25) ...";; esac
# npm installed: a stand-in that installs the S3 peer.
case "$*" in *install*npm*) printf '#!/bin/sh\nmkdir -p node_modules/.bin && touch node_modules/.bin/s3rver && chmod +x node_modules/.bin/s3rver\n' >"$FAKE_BIN/npm"; chmod +x "$FAKE_BIN/npm";; esac
exit 0
FAKE
chmod +x "$work/bin/"* "$work/peers/s3rver/node_modules/.bin/s3rver"
failures=0
# The system's commands without npm, so that setup finds none on a machine that has it.
mkdir -p "$work/system"
for tool in /usr/bin/* /usr/local/bin/*; do
  [ "$(basename "$tool")" = npm ] || ln -sf "$tool" "$work/system/" 2>/dev/null || true
done
run() {  # locked-calls wait -> output file; exit code in $code
  code=0
  rm -f "$work/calls" "$work/calls.log"
  PATH="$work/bin:$work/system" FAKE_BIN="$work/bin" APT_CALLS="$work/calls" LOCKED_CALLS=$1 STRANDEL_APT_LOCK_WAIT=$2 \
    STRANDEL_PEER_DIR="$work/peers" TMPDIR="$work" bash "$SOURCE_DIR/scripts/setup" >"$work/out" 2>&1 || code=$?
}
check() {
  if eval "$1"; then echo "ok: $2"; else echo "FAIL: $2"; cat "$work/out"; failures=$((failures + 1)); fi
}

run 1 60
check '[ $code -eq 0 ]' "the lock released after one try: setup succeeds"
check 'grep -q "waiting up to 60 s" "$work/out"' "the wait is said"
check '[ "$(grep -c update "$work/calls.log")" -eq 2 ] && [ "$(grep -c install "$work/calls.log")" -eq 1 ]' \
  "update is tried again, then the install runs once"
check 'grep -q "set up cmake" "$work/out"' "the install's progress lines still show"

run always 1
check '[ $code -ne 0 ]' "a lock that stays held fails setup"
check 'grep -q "still held after 1 s; giving up" "$work/out"' "the give-up is said"

# Every Debian package there, the S3 peer and npm not: npm's install waits for the lock too.
rm -rf "$work/peers/s3rver"
export DPKG_STATUS="install ok installed"
run 1 60
unset DPKG_STATUS
check '[ $code -eq 0 ] && [ -x "$work/peers/s3rver/node_modules/.bin/s3rver" ]' "npm held by the lock once: setup succeeds"
check 'grep -q "waiting up to 60 s" "$work/out" && grep -q "install.* npm" "$work/calls.log"' \
  "npm's install waits for the lock, then runs"

echo "$((8 - failures)) passed, $failures failed"
[ $failures -eq 0 ]
