#!/usr/bin/env bash
# ctest-waits
# The main job (scripts/main_job.py) with a study's record file blocked while the study arrives: every
# object answered Success reaches the store once the block is gone, across a restart and a resend.
exec bash "$(dirname "$0")/peer_main_job.sh" check_record_block.py 300
