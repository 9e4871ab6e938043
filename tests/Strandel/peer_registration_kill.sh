#!/usr/bin/env bash
# The main job killed with SIGKILL while its start registration waits for the work server's answer,
# then started again on the same folder: the study is registered once.
exec bash "$(dirname "$0")/peer_main_job.sh" check_registration_kill.py 300
