#!/usr/bin/env bash
# ctest-waits
# The main job's set-up with the check as host: studies received with nobody logged in, while the
# automatic login fails, and on a host two accounts share, each go out under their own account.
exec bash "$(dirname "$0")/peer_main_job.sh" check_account_studies.py 300
