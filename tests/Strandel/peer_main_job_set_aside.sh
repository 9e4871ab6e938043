#!/usr/bin/env bash
# The main job: a received object emptied while the host was killed is set aside after the restart,
# its study finishes without it, and a resent copy (alone or with its study) is stored
# (tests/host/check_main_job_set_aside.py).
exec bash "$SOURCE_DIR/tests/Strandel/peer_main_job.sh" check_main_job_set_aside.py 240
