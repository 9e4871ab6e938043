#!/usr/bin/env bash
# ctest-timeout: 500
# ctest-waits
# The main job's failures named for their real cause: a registration and a final report whose
# answer is lost, a port another program holds, and a work server answering a login after 40 s,
# whose automatic login gets a few attempts a minute (tests/host/check_named_causes.py).
exec bash "$(dirname "$0")/peer_main_job.sh" check_named_causes.py 460
