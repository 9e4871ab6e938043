#!/usr/bin/env bash
# Objects no reader can open (a VR code that is no VR, four faults of sequence structure) sent to
# dcm_scp and to the main job: both answer 0xC000 and keep nothing; a sound one is stored. See
# tests/host/check_unreadable_objects.py.
command -v dcmdump >/dev/null || { echo "SKIP: dcmdump missing"; exit 77; }
exec bash "$(dirname "$0")/peer_main_job.sh" check_unreadable_objects.py 300
