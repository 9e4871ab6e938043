#!/usr/bin/env bash
# The main job's set-up with the check as host: an automatic login against a work server that
# answers in 5 s runs while a study arrives; its row shows and it is stored without waiting.
exec bash "$(dirname "$0")/peer_main_job.sh" check_slow_login_rows.py 300
