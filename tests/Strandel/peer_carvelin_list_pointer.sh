#!/usr/bin/env bash
# Pointer input on reloaded upload-list entries through the stand-in host: the hand cursor over a
# button, and delete on a finished row.
set -euo pipefail
exec /usr/bin/python3 "$SOURCE_DIR/tests/host/check_upload_list_pointer.py"
