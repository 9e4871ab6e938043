#!/usr/bin/env bash
# ctest-waits
# The main job's set-up in CBCT mode with the check as host and a work server that never answers:
# the host's requests are answered within a second while studies arrive and go to the queue.
exec bash "$(dirname "$0")/peer_main_job.sh" check_silent_server_answers.py 300
