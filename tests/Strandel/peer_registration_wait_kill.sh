#!/usr/bin/env bash
# The main job (scripts/main_job.py) killed while its start registration waits on a silent work
# server, after every object was stored: the next run stores none of them again.
exec bash "$(dirname "$0")/peer_main_job.sh" check_registration_wait_kill.py 300
