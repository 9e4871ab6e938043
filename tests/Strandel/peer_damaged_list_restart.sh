#!/usr/bin/env bash
# The main job's set-up with the check as host: a restart on a run folder whose list file counts
# far more entries than it holds and whose records mark objects at nine-digit indexes loads the
# list as an undamaged one.
exec bash "$(dirname "$0")/peer_main_job.sh" check_damaged_list_restart.py 300
