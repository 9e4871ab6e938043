#!/usr/bin/env bash
# The main job: received files removed while the store was out and the host was killed; after the
# restart each study fails naming a missing file, and none is called complete
# (tests/host/check_main_job_missing_files.py).
exec bash "$SOURCE_DIR/tests/Strandel/peer_main_job.sh" check_main_job_missing_files.py 240
