#!/usr/bin/env bash
# The main job (scripts/main_job.py) with its queue folder on a small disk that fills while a study
# arrives, with the store working and down: every acknowledged object reaches the store once after
# the space is freed, a restart and a resend.
exec bash "$(dirname "$0")/peer_main_job.sh" check_full_disk.py 600
