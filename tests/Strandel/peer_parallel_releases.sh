#!/usr/bin/env bash
# Several storescu at once from one address, the main job on a file system that keeps only what
# was flushed: every association whose release was answered had its objects and journal lines on
# the disk when the answer came. Needs root (to mount) and fusepy.
# ctest-timeout: 300
[ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || { echo "SKIP: mounting a FUSE file system needs root and /dev/fuse"; exit 77; }
/usr/bin/python3 -c "import fusepy" 2>/dev/null || { echo "SKIP: python3-fusepy missing"; exit 77; }
exec bash "$(dirname "$0")/peer_main_job.sh" check_parallel_releases.py 280
