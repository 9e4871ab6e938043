#!/usr/bin/env bash
# Multipart upload throughput to s3rver on loopback: obj_tool (the system's S3 client through
# Tarnwell) against `aws s3 cp` of the same five 100 MB files, in one run. Prints MB/s of both and
# their ratio. Usage: bench/s3_upload_bench.sh [BIN_DIR] (default build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/bin}
source "$root/tests/peers/s3rver.sh"
aws=/usr/bin/aws
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work"
s3rver_aws_env
files=5
size_mb=100
for i in $(seq 1 $files); do head -c $((size_mb * 1024 * 1024)) /dev/urandom > "$work/f$i.bin"; done
account=(--type AWSS3 --endpoint "$S3_ENDPOINT" --bucket dicom-test --key-id S3RVER --secret S3RVER)

now() { date +%s.%N; }
start=$(now)
for i in $(seq 1 $files); do "$bin/obj_tool" "${account[@]}" put "$work/f$i.bin" "bench/ours/f$i.bin"; done
ours=$(echo "$(now) - $start" | bc -l)
for i in $(seq 1 $files); do "$bin/obj_tool" "${account[@]}" rm "bench/ours/f$i.bin"; done

start=$(now)
for i in $(seq 1 $files); do "$aws" --endpoint-url "$S3_ENDPOINT" s3 cp "$work/f$i.bin" "s3://dicom-test/bench/aws/f$i.bin" --only-show-errors; done
theirs=$(echo "$(now) - $start" | bc -l)

total=$((files * size_mb))
printf 'obj_tool put : %6.1f MB/s (%d x %d MB in %.2f s)\n' "$(echo "$total / $ours" | bc -l)" $files $size_mb "$ours"
printf 'aws s3 cp    : %6.1f MB/s (%d x %d MB in %.2f s)\n' "$(echo "$total / $theirs" | bc -l)" $files $size_mb "$theirs"
printf 'ratio ours/aws: %.2f\n' "$(echo "$theirs / $ours" | bc -l)"
