#!/usr/bin/env bash
# The upload list's command replies through the stand-in host, with the directory-watch program
# beside the library for the device import.
set -euo pipefail
exec /usr/bin/python3 "$SOURCE_DIR/tests/host/check_list_commands.py"
