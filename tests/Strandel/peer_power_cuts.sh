#!/usr/bin/env bash
# The main job on a file system that keeps only what was flushed, the power cut at moments across
# receives and uploads: every object of a released association is in the store after the restarts.
# Needs root (to mount) and fusepy. POWER_CUTS=long cuts at seven moments instead of four;
# POWER_CUTS_IGNORE_FOLDER_FLUSHES=1 makes the disk forget folder flushes, which must fail it.
[ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || { echo "SKIP: mounting a FUSE file system needs root and /dev/fuse"; exit 77; }
/usr/bin/python3 -c "import fusepy" 2>/dev/null || { echo "SKIP: python3-fusepy missing"; exit 77; }
exec bash "$(dirname "$0")/peer_main_job.sh" check_power_cuts.py 240
