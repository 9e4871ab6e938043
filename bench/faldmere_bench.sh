#!/usr/bin/env bash
# Faldmere in folder mode against inotifywait -m -r watching the same tree: 5,000 files written
# into 50 folders; how long after the last write every folder has its task file, and how long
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
def read_events():
    for _ in inotify.stdout:
        last_event[0] = time.monotonic()
threading.Thread(target=read_events, daemon=True).start()
time.sleep(1.5)
folders = ["P%02d" % i for i in range(50)]
for f in folders:
    os.makedirs(os.path.join(watched, f))
payload = b"\0" * 1024
for i in range(5000):
    with open(os.path.join(watched, folders[i % 50], "img%04d.dcm" % i), "wb") as out:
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
ours, peer = all_tasks - last_write, max(0.0, last_event[0] - last_write)
print("every folder has its task %.3f s after the last write; inotifywait's last event %.3f s after it" % (ours, peer))
print("difference %.3f s (goal: within 1 s)" % (ours - peer))
shutil.rmtree(root, ignore_errors=True)
PY
