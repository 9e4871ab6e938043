#!/usr/bin/env bash
# Objects whose UIDs have components starting with 0 (the real XA files of the installed corpus
# among them) sent with storescu -R to storescp, dcm_scp and the main job: all three store them,
# with the same pixels. See tests/host/check_leading_zero_uids.py.
command -v storescp >/dev/null || { echo "SKIP: storescp missing"; exit 77; }
exec bash "$(dirname "$0")/peer_main_job.sh" check_leading_zero_uids.py 300
