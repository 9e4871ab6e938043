#!/usr/bin/env bash
# The main job's set-up with the check as host: a new host process whose first act is an automatic
# login against a slow work server shows a study received meanwhile within a second.
exec bash "$(dirname "$0")/peer_main_job.sh" check_cold_start_rows.py 300
