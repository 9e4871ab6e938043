#!/usr/bin/env bash
# ctest-waits
# The main job's set-up with the check as host: a second account logging in while the first one's
# study is on its way (received, refused by the work server, cut by a kill) never takes it.
exec bash "$(dirname "$0")/peer_main_job.sh" check_account_later_login.py 600
