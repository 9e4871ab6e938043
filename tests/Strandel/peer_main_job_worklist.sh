#!/usr/bin/env bash
# The run command with a clinic doctor's login: findscu gets the work-server fake's worklist cases,
# and a study sent meanwhile reaches the store.
command -v findscu >/dev/null || { echo "SKIP: findscu missing"; exit 77; }
exec bash "$(dirname "$0")/peer_main_job.sh" check_main_job_worklist.py 300
