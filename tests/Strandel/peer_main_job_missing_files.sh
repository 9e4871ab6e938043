#!/usr/bin/env bash
# The main job: received files removed while the store was out and the host was killed; after the
# restart every object that is there is stored, each study fails naming every missing file and is
# not called complete, and the resent objects complete it
# (tests/host/check_main_job_missing_files.py).
exec bash "$SOURCE_DIR/tests/Strandel/peer_main_job.sh" check_main_job_missing_files.py 300
