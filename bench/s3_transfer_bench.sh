#!/usr/bin/env bash
# A 1 GiB object put and got on s3rver on loopback, in one run: obj_tool (the system's S3 client
# through Tarnwell, file forms) against `aws s3 cp`, each one process timed with its peak resident
# memory. Prints both figures of each direction and their ratios (ours / aws: below 1 is better).
# Usage: bench/s3_transfer_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
source "$root/tests/peers/s3rver.sh"
aws=/usr/bin/aws
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work"
s3rver_aws_env
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/object.bin"
account=(--type AWSS3 --endpoint "$S3_ENDPOINT" --bucket dicom-test --key-id S3RVER --secret S3RVER)

# measure NAME COMMAND...: sets NAME_s (wall seconds) and NAME_mb (peak resident MB).
measure() {
  local name=$1
  shift
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/$name.rss" "$@"
  end=$(date +%s.%N)
  printf -v "${name}_s" '%.2f' "$(echo "$end - $start" | bc -l)"
  printf -v "${name}_mb" '%d' $(($(tail -1 "$work/$name.rss") / 1024))
}

measure ours_put "$bin/obj_tool" "${account[@]}" put "$work/object.bin" bench/ours.bin
measure ours_get "$bin/obj_tool" "${account[@]}" get bench/ours.bin "$work/ours.got"
cmp "$work/object.bin" "$work/ours.got"
rm -f "$work/ours.got"
measure aws_put "$aws" --endpoint-url "$S3_ENDPOINT" s3 cp "$work/object.bin" s3://dicom-test/bench/aws.bin --only-show-errors
measure aws_get "$aws" --endpoint-url "$S3_ENDPOINT" s3 cp s3://dicom-test/bench/aws.bin "$work/aws.got" --only-show-errors
cmp "$work/object.bin" "$work/aws.got"

for op in put get; do
  o_s=ours_${op}_s o_mb=ours_${op}_mb a_s=aws_${op}_s a_mb=aws_${op}_mb
  printf '1 GiB %s: obj_tool %6.2f s %5d MB | aws s3 cp %6.2f s %5d MB | ratio time %.2f, peak memory %.2f\n' \
    "$op" "${!o_s}" "${!o_mb}" "${!a_s}" "${!a_mb}" "$(echo "${!o_s} / ${!a_s}" | bc -l)" "$(echo "${!o_mb} / ${!a_mb}" | bc -l)"
done
