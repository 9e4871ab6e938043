#!/usr/bin/env bash
# The uninstall program run for real from a scratch installation: it starts its copy from a
# private folder of the temporary folder and ends; the copy's pages are driven through standard
# input (Enter, Esc); the pages drawn to PNG are read back with Pillow.
set -euo pipefail
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "SKIP: Pillow missing"; exit 77; }
exec /usr/bin/python3 "$(dirname "$0")/uninstall_runs.py" "$BIN_DIR"
