#!/usr/bin/env bash
# The S3 store against s3rver on loopback (started once for the whole batch): obj_tool puts, gets,
# tests and deletes a 1 KB and a 20 MB file (multipart) under the keys of the key layout, a failed
# get leaves its destination alone, aws-cli
# reads byte-identical objects under those keys, curl fetches a presigned URL, and the client's
# store tests run (five workers at once, listings, the multipart steps, part-wise download).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../peers/s3rver.sh"
aws=/usr/bin/aws
[ -x "$aws" ] || { echo "SKIP: awscli missing"; exit 77; }
command -v curl >/dev/null || { echo "SKIP: curl missing"; exit 77; }
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?

tool="$BIN_DIR/obj_tool"
account=(--type S3-s3rver --endpoint "$S3_ENDPOINT" --bucket dicom-test --key-id S3RVER --secret S3RVER)
s3rver_aws_env
head -c 1024 /dev/urandom > "$work/small.dcm"
head -c 20000000 /dev/urandom > "$work/large.dcm"
for name in small large; do
  key=$(echo "1.2.840.99.$name/1.2.3/4.5.6.dcm" | "$tool" key)
  "$tool" "${account[@]}" put "$work/$name.dcm" "$key"
  "$tool" "${account[@]}" exists "$key"
  "$tool" "${account[@]}" get "$key" "$work/$name.got"
  cmp "$work/$name.dcm" "$work/$name.got"
  "$aws" --endpoint-url "$S3_ENDPOINT" s3 cp "s3://dicom-test/$key" "$work/$name.aws" --only-show-errors
  cmp "$work/$name.dcm" "$work/$name.aws"
  "$aws" --endpoint-url "$S3_ENDPOINT" s3 ls "s3://dicom-test/$key" | grep -q "$(wc -c < "$work/$name.dcm")"
  url=$("$tool" "${account[@]}" url "$key" 300)
  curl -sf "$url" -o "$work/$name.curl"
  cmp "$work/$name.dcm" "$work/$name.curl"
  "$tool" "${account[@]}" rm "$key"
  if "$tool" "${account[@]}" exists "$key" 2>/dev/null; then echo "still there after rm: $key"; exit 1; fi
done
echo "obj_tool, aws-cli and curl agree"

# A failed get leaves the destination as it was (the object lands in a temporary file first).
printf 'precious' > "$work/kept.bin"
if "$tool" "${account[@]}" get "never/stored.dcm" "$work/kept.bin" 2>/dev/null; then echo "get of a missing key succeeded"; exit 1; fi
[ "$(cat "$work/kept.bin")" = precious ] || { echo "a failed get changed the destination"; exit 1; }
[ -z "$(find "$work" -name 'kept.bin.*')" ] || { echo "a failed get left its temporary file"; exit 1; }

"$BIN_DIR/WebService_tests" --gtest_filter='S3PeerTest.*' --gtest_brief=1
