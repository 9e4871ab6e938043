#!/usr/bin/env bash
# The main job's set-up with the check as host and the device import beside it, killed while objects
# of the device import wait for the queue that holds their study: the next run stores every object.
exec bash "$(dirname "$0")/peer_main_job.sh" check_device_import_kill.py 300
