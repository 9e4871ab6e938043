#!/usr/bin/env bash
# The main job's set-up with the check as host: studies received before the login whose objects,
# journals or disk a fault changed, and studies on both sides of the login, each go whole under the
# account that takes them, or their rows name what is missing.
# ctest-timeout: 900
exec bash "$(dirname "$0")/peer_main_job.sh" check_account_study_faults.py 840
