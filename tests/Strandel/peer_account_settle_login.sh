#!/usr/bin/env bash
# The main job's set-up with the check as host: a study received before the first login stays the
# first account's while a second account logs in as its objects take the first one's UIDs.
exec bash "$(dirname "$0")/peer_main_job.sh" check_account_settle_login.py 600
