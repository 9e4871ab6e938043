#!/usr/bin/env bash
# ctest-timeout: 400
# ctest-waits
# A store that says it is busy to every upload of the five workers (a gateway's 502, a 503, a 503
# SlowDown with a Retry-After), S3 and OSS behind the fault proxy, at a time scale where a pause of
# the store's pace is still a quarter of a second: the refused PUTs stay within what the pace allows
# over the pass, and every object is stored once the store answers
# (PartUploadPeerTest.ABusyStoreIsAskedAtItsPaceByAllWorkers; peer_part_upload*.sh run the other
# cases at a scale of 60).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export PART_TESTS="ABusyStoreIsAskedAtItsPaceByAllWorkers" PART_TIME_SCALE=4
bash "$here/peer_part_upload.sh"
bash "$here/peer_part_upload_oss.sh"
