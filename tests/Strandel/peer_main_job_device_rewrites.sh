#!/usr/bin/env bash
# ctest-waits
# The main job: objects a device writes into its folder empty or cut within the preamble (a full
# disk) wait, without a red row, and are stored once written whole (tests/host/check_main_job_device_rewrites.py).
exec bash "$SOURCE_DIR/tests/Strandel/peer_main_job.sh" check_main_job_device_rewrites.py 180
