#!/usr/bin/env bash
# peer_main_job_missing_files.sh with s3rver as the store (out behind the fault proxy until the
# restart): every present object is read back from the bucket, and no upload is left pending
# (tests/host/check_main_job_missing_files.py).
exec bash "$SOURCE_DIR/tests/Strandel/main_job_on_s3.sh" check_main_job_missing_files.py 300
