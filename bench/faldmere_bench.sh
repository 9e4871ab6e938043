#!/usr/bin/env bash
# Faldmere in folder mode against inotifywait -m -r watching the same tree: 20,000 files written
# into 100 new folders (a size at which both take measurable time), timed from the first write; how long after the last write every folder has its task file, and how long
# after the last write inotifywait reported its last event. Both run as processes on one tree.
# Usage: bench/faldmere_bench.sh [build dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/Faldmere" ] || { echo "missing $build/bin/Faldmere: build the tree first"; exit 1; }
command -v inotifywait >/dev/null || { echo "inotifywait (inotify-tools) missing"; exit 1; }
exec /usr/bin/python3 - "$build/bin/Faldmere" <<'PY'
import json, os, shutil, subprocess, sys, tempfile, threading, time
root = tempfile.mkdtemp(prefix="faldmere_bench_")
module, watched, run = root + "/module", root + "/export", root + "/run"
for d in (module + "/Settings", watched, run):
    os.makedirs(d)
shutil.copy(sys.argv[1], module)
json.dump({"ListenDevice_Path": watched, "ListenDevice_Mode": "Folder"}, open(module + "/Settings/Orvanta_Carvelin.json", "w"))
env = dict(os.environ, XDG_RUNTIME_DIR=run)
faldmere = subprocess.Popen([module + "/Faldmere", "build", watched], env=env)
inotify = subprocess.Popen(["inotifywait", "-m", "-r", "-q", watched], stdout=subprocess.PIPE, text=True)
last_event = [0.0]
created = set()
def read_events():
    for line in inotify.stdout:
        last_event[0] = time.monotonic()
        if " CREATE " in line and not line.rstrip().endswith("/"):
            created.add(line.split(" CREATE ")[0] + line.rstrip().split(" ")[-1])
threading.Thread(target=read_events, daemon=True).start()
time.sleep(1.5)
FILES, FOLDERS = 20000, 100
folders = ["P%03d" % i for i in range(FOLDERS)]
first_write = time.monotonic()
for f in folders:
    os.makedirs(os.path.join(watched, f))
payload = b"\0" * 1024
for i in range(FILES):
    with open(os.path.join(watched, folders[i % FOLDERS], "img%05d.dcm" % i), "wb") as out:
        out.write(payload)
last_write = time.monotonic()
tasks = module + "/tempfile/task"
wanted = {f + ".ini" for f in folders}
deadline = last_write + 60
while time.monotonic() < deadline and not wanted <= set(os.listdir(tasks) if os.path.isdir(tasks) else []):
    time.sleep(0.005)
all_tasks = time.monotonic()
time.sleep(1.0)
faldmere.terminate(); inotify.terminate()
faldmere.wait(); inotify.wait()
# Measured from the first write: Faldmere has a folder's task once the folder's first file shows.
ours, peer = all_tasks - first_write, max(0.0, last_event[0] - first_write)
have = set(os.listdir(tasks)) if os.path.isdir(tasks) else set()
print("%d files in %d new folders; Faldmere wrote %d of %d folder tasks; inotifywait reported %d of the file creations"
      % (FILES, FOLDERS, len(wanted & have), FOLDERS, len(created), ))
print("writing took %.3f s; Faldmere: every folder task %.3f s after the first write; inotifywait -m -r: last event %.3f s after it"
      % (last_write - first_write, ours, peer))
print("ratio Faldmere / inotifywait: %s" % ("%.2f" % (ours / peer) if peer > 0 else "n/a (inotifywait had nothing left)"))
shutil.rmtree(root, ignore_errors=True)
PY
