#!/usr/bin/env bash
# ctest-waits
# Faldmere run for real in scratch module folders: task files for created, renamed and moved-in
# items in file and folder mode, the start-up checks, the single instance, a watch that comes back
# after its folder is remade; every file inotifywait saw created got its task; a task folder whose
# small disk (a tmpfs, root only) fills while more files are written than tasks are kept: every file
# has its task once the disk is freed.
set -euo pipefail
command -v inotifywait >/dev/null || { echo "SKIP: inotifywait (inotify-tools) missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/faldmere_runs.py" "$BIN_DIR"
