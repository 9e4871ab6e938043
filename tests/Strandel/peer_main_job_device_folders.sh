#!/usr/bin/env bash
# Device folders that mix CT slices with objects of other modalities, handed to the main job's
# set-up (114, then 119) with the check as host: every object is stored, and the study registered as
# what it holds (tests/host/check_main_job_device_folders.py).
exec bash "$(dirname "$0")/peer_main_job.sh" check_main_job_device_folders.py 300
