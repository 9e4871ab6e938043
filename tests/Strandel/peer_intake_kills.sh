#!/usr/bin/env bash
# The main job killed with SIGKILL at several moments of a storescu transfer and started again on
# the same folder: every object storescu saw acknowledged reaches the store, none twice.
exec bash "$(dirname "$0")/peer_main_job.sh" check_intake_kills.py 400
