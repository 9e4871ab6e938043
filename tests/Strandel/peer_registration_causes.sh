#!/usr/bin/env bash
# ctest-timeout: 400
# ctest-waits
# The main job with a work server that answers a study's registration 503, code 0 without words or
# not at all, then its final report 503: the row names each cause as a login does
# (tests/host/check_registration_causes.py).
exec bash "$(dirname "$0")/peer_main_job.sh" check_registration_causes.py 360
