#!/usr/bin/env bash
# ctest-waits
# Failed jobs of the main job (scripts/main_job.py) are tried again: after the debug store was out,
# after registrations the work-server fake refused, and at the next start
# (tests/host/check_main_job_retry.py; the main job's own check script checks the peers).
exec bash "$SOURCE_DIR/tests/Strandel/peer_main_job.sh" check_main_job_retry.py 600
