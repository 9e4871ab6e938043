#!/usr/bin/env bash
# ctest-waits
# The main job: studies whose objects were emptied across a kill (one of three, every one) fail
# naming the damaged files, nothing of them reported done, and are completed by the resent objects;
# a failed study left with damaged and gone files is tried again, named, and a file copied back is
# stored at the next retry (tests/host/check_main_job_damaged_files.py).
exec bash "$SOURCE_DIR/tests/Strandel/peer_main_job.sh" check_main_job_damaged_files.py 300
