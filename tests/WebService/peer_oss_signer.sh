#!/usr/bin/env bash
# The OSS client's header signer against s3rver's own check of the same HMAC-SHA1 scheme (started
# once): a signed PUT and GET pass, a request signed with another secret is refused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../peers/s3rver.sh"
work=$(mktemp -d)
trap 'rc=$?; s3rver_stop; rm -rf "$work"; exit $rc' EXIT
s3rver_start "$work" || exit $?
STRANDEL_TIME_SCALE=20 "$BIN_DIR/WebService_tests" --gtest_filter='OSSSignerS3rver.*' --gtest_brief=1
