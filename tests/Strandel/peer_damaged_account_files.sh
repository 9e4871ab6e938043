#!/usr/bin/env bash
# The main job's set-up with the check as host: "taken.ini" and "partaborts.ini" replaced by a folder
# or by bytes the disk cannot read hold up neither the login nor the list's reload. The unreadable
# bytes need root, /dev/fuse and fusepy; without them only the folders are checked.
exec bash "$(dirname "$0")/peer_main_job.sh" check_damaged_account_files.py 600
