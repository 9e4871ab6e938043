#!/usr/bin/env bash
# The main job receives late objects: a CR image 25 s (scaled) after its study completed, and
# three CT objects while their study waits at its final registration.
exec bash "$(dirname "$0")/peer_main_job.sh" check_main_job_late_images.py 300
