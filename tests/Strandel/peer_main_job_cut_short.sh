#!/usr/bin/env bash
# ctest-waits
# The main job: a received file cut short (emptied, halved) between two tries of its upload is not
# stored; the row names it, and the device's resend is stored byte for byte
# (tests/host/check_main_job_cut_short.py).
exec bash "$SOURCE_DIR/tests/Strandel/peer_main_job.sh" check_main_job_cut_short.py 400
