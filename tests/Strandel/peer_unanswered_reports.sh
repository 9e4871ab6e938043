#!/usr/bin/env bash
# ctest-waits
# The main job (scripts/main_job.py) with a work server that never answers two CT studies' final
# reports: a CR study sent meanwhile is stored and registered within one round of tries.
exec bash "$(dirname "$0")/peer_main_job.sh" check_unanswered_reports.py 600
