#!/usr/bin/env bash
# A 1 GiB object got from the OSS fake by the OSS client (GetFile into a file) against curl on
# the same fake in the same run, each one process timed with its peak resident memory, with the
# ratios (ours / curl: time should stay at most 1.2, memory at most 2). Then the memory of
# GetStream of 1 GiB into a stream that keeps nothing, for the OSS client and the S3 client
# (s3rver), which must stay under 64 MB: the clients hold no copy of the object.
# Usage: bench/object_get_bench.sh [BIN_DIR] (default build/bin; configure with -DBUILD_BENCH=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
export SOURCE_DIR=$root
[ -x "$bin/object_get_bench" ] || { echo "missing $bin/object_get_bench: build with -DBUILD_BENCH=ON"; exit 1; }
source "$root/tests/peers/oss_peer.sh"
source "$root/tests/peers/s3rver.sh"
work=$(mktemp -d)
trap 'rc=$?; oss_peer_stop; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
size=$((1024 * 1024 * 1024))
# curl cannot sign OSS requests: the fake lets unsigned requests in for this run.
oss_peer_start "$work/oss" open
host="$OSS_BUCKET.$OSS_DOMAIN"
curl_to=(--cacert "$OSS_CA" --connect-to "$host:443:127.0.0.1:$OSS_PORT")
curl -sf "${curl_to[@]}" -X POST "https://$host/__fake/seed?key=bench/object.bin&size=$size" -o /dev/null

# measure NAME COMMAND...: sets NAME_s (wall seconds) and NAME_mb (peak resident MB).
measure() {
  local name=$1
  shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/$name.rss" "$@" > /dev/null
  end=$(date +%s.%N)
  printf -v "${name}_s" '%.2f' "$(echo "$end - $start" | bc -l)"
  printf -v "${name}_mb" '%d' $(($(tail -1 "$work/$name.rss") / 1024))
}
ratio() { echo "$1 / $2" | bc -l; }

measure ours "$bin/object_get_bench" oss-file bench/object.bin "$work/ours.bin"
[ "$(stat -c %s "$work/ours.bin")" -eq "$size" ] || { echo "the OSS client's copy is short"; exit 1; }
rm -f "$work/ours.bin"
measure curl curl -sf "${curl_to[@]}" -o "$work/curl.bin" "https://$host/bench/object.bin"
[ "$(stat -c %s "$work/curl.bin")" -eq "$size" ] || { echo "curl's copy is short"; exit 1; }
rm -f "$work/curl.bin"
# GetFile flushes the file to the device before it replaces the target; curl does not. The same
# download followed by a flush of its file is the like-for-like figure.
measure curl_sync sh -c 'curl -sf "$@" && sync "$0"' "$work/curl.bin" "${curl_to[@]}" -o "$work/curl.bin" "https://$host/bench/object.bin"
rm -f "$work/curl.bin"
printf '1 GiB OSS get: GetFile %6.2f s %5d MB | curl %6.2f s %5d MB | ratio time %.2f, peak memory %.2f\n' \
  "$ours_s" "$ours_mb" "$curl_s" "$curl_mb" "$(ratio "$ours_s" "$curl_s")" "$(ratio "$ours_mb" "$curl_mb")"
printf '1 GiB OSS get, flushed to the device: GetFile %6.2f s | curl + sync %6.2f s | ratio time %.2f\n' \
  "$ours_s" "$curl_sync_s" "$(ratio "$ours_s" "$curl_sync_s")"

measure oss_stream "$bin/object_get_bench" oss-stream bench/object.bin
oss_peer_stop
s3rver_start "$work/s3"
s3rver_aws_env
head -c "$size" /dev/urandom > "$work/object.bin"
/usr/bin/aws --endpoint-url "$S3_ENDPOINT" s3 cp "$work/object.bin" s3://dicom-test/bench/object.bin --only-show-errors
rm -f "$work/object.bin"
measure s3_stream "$bin/object_get_bench" s3-stream bench/object.bin
printf '1 GiB GetStream peak memory: OSS %d MB in %.2f s, S3 %d MB in %.2f s (limit 64 MB)\n' \
  "$oss_stream_mb" "$oss_stream_s" "$s3_stream_mb" "$s3_stream_s"
