#!/usr/bin/env bash
# The main job's set-up with the check as host, killed while a device folder waits for the queue
# that holds its study: the next run stores every object the host chose.
exec bash "$(dirname "$0")/peer_main_job.sh" check_waiting_folder_kill.py 300
