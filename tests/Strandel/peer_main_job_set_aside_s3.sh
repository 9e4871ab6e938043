#!/usr/bin/env bash
# peer_main_job_set_aside.sh with s3rver as the store (out behind the fault proxy until the kill):
# the objects are read back from the bucket, which holds nothing of the set-aside file and no
# pending upload (tests/host/check_main_job_set_aside.py).
exec bash "$SOURCE_DIR/tests/Strandel/main_job_on_s3.sh" check_main_job_set_aside.py 240
