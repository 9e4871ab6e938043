#!/usr/bin/env bash
# Faldmere against inotifywait -m -r watching the same tree, in folder mode and in file mode:
# FILES files (20,000) written into 100 new folders, timed from the first write until Faldmere
# wrote its last task file (a rename into the task folder, seen by a watch of that folder) and until
# inotifywait reported its last event. Two writers: this script itself, one file at a time, and
# tar -x of the same tree from an archive, as fast as a device's export can come. Also counts
# Faldmere's task writes, the overflows of the system's change queue on both sides (an overflow
# means changes had to be looked for again), and the CPU time each side used.
# Usage: bench/faldmere_bench.sh [build dir]
#   (FILES=N, MODES="folder file" and WRITERS="script tar" change the run)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
[ -x "$build/bin/Faldmere" ] && [ -x "$build/bin/logdecode" ] || { echo "missing $build/bin/Faldmere or logdecode: build them first"; exit 1; }
command -v inotifywait >/dev/null || { echo "inotifywait (inotify-tools) missing"; exit 1; }
command -v tar >/dev/null || { echo "tar missing"; exit 1; }
exec /usr/bin/python3 - "$build/bin" "${FILES:-20000}" "${MODES:-folder file}" "${WRITERS:-script tar}" <<'PY'
import glob, json, os, shutil, subprocess, sys, tempfile, threading, time

BIN, FILES, MODES, WRITERS = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4].split()
TICKS = os.sysconf("SC_CLK_TCK")
FOLDERS = 100
QUIET = 4.0  # longer than Faldmere's quiet span of 3 s: no task can follow after this


class EventClock:
    """Reads a line-per-event process; keeps the lines and the time of the last line that times
    (all by default)."""

    def __init__(self, command, times=lambda line: True):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.times = times
        self.last, self.lines, self.ready = 0.0, [], threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._wait_ready, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            if self.times(line):
                self.last = time.monotonic()
            self.lines.append(line)

    def _wait_ready(self):
        for line in self.process.stderr:
            if "Watches established" in line:
                self.ready.set()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def faldmere_log(module):
    files = glob.glob(module + "/Logs/*.log")
    if not files:
        return ""
    return subprocess.run([BIN + "/logdecode", *files], capture_output=True).stdout.decode("utf-8", "replace")


def cpu_seconds(pid):
    """User and system time the process used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def is_task_write(line):
    """A line of the task folder's watch that names a task file (renamed into place)."""
    return line.startswith("MOVED_TO") and line.rstrip().endswith(".ini")


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.01)
    return False


def tree(root):
    """The folders and the files (relative names) of the written tree."""
    folders = ["P%03d" % i for i in range(FOLDERS)]
    return folders, [os.path.join(folders[i % FOLDERS], "img%05d.dcm" % i) for i in range(FILES)]


def make_archive(root):
    """The tree as a tar archive outside the watched folder, for the tar writer."""
    source = root + "/source"
    folders, names = tree(root)
    for f in folders:
        os.makedirs(os.path.join(source, f))
    for name in names:
        with open(os.path.join(source, name), "wb") as out:
            out.write(PAYLOAD)
    subprocess.run(["tar", "-cf", root + "/tree.tar", "-C", source, *folders], check=True)
    shutil.rmtree(source)
    return root + "/tree.tar"


PAYLOAD = b"\0" * 1024


def run(mode, writer):
    root = tempfile.mkdtemp(prefix="faldmere_bench_")
    archive = make_archive(root) if writer == "tar" else None
    module, watched, runtime = root + "/module", root + "/export", root + "/run"
    tasks = module + "/tempfile/task"
    for d in (module + "/Settings", watched, runtime, tasks):
        os.makedirs(d, mode=0o700)
    shutil.copy(BIN + "/Faldmere", module)
    with open(module + "/Settings/Orvanta_Carvelin.json", "w") as f:
        json.dump({"ListenDevice_Path": watched, "ListenDevice_Mode": "File" if mode == "file" else "Folder"}, f)
    faldmere = subprocess.Popen([module + "/Faldmere", "build", watched], env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    peer = EventClock(["inotifywait", "-m", "-r", watched])
    # Timed by the last task named: the watcher also rewrites its mark (reported.mark) for a while
    # after the last task, which is no task.
    written = EventClock(["inotifywait", "-m", "-e", "moved_to", "-e", "close_write", "--format", "%e %f", tasks],
                         times=is_task_write)
    try:
        if not (peer.ready.wait(30) and written.ready.wait(30) and wait_for(lambda: "监控目录已就绪" in faldmere_log(module), 30)):
            sys.exit("the watches did not start")
        folders, names = tree(root)
        wanted = {f + ".ini" for f in folders} if mode == "folder" else {n.replace("/", "_") + ".ini" for n in names}
        cpu_before = cpu_seconds(faldmere.pid), cpu_seconds(peer.process.pid)
        first_write = time.monotonic()
        if archive:
            subprocess.run(["tar", "-xf", archive, "-C", watched], check=True)
        else:
            for f in folders:
                os.makedirs(os.path.join(watched, f))
            for name in names:
                with open(os.path.join(watched, name), "wb") as out:
                    out.write(PAYLOAD)
        last_write = time.monotonic()
        complete = wait_for(lambda: wanted <= set(os.listdir(tasks)), 300)
        wait_for(lambda: time.monotonic() - max(written.last, peer.last) > QUIET, 300)
        cpu_ours = cpu_seconds(faldmere.pid) - cpu_before[0]
        cpu_theirs = cpu_seconds(peer.process.pid) - cpu_before[1]
    finally:
        faldmere.terminate()
        faldmere.wait()
        peer.stop()
        written.stop()
    log = faldmere_log(module)
    task_writes = sum(1 for line in written.lines if is_task_write(line))
    ours, theirs = written.last - first_write, peer.last - first_write
    print("%s mode, %s writer: %d files in %d new folders, written in %.3f s"
          % (mode, writer, FILES, FOLDERS, last_write - first_write))
    print("  Faldmere: %s of %d tasks, %d task writes, last task %.3f s after the first write, queue overflows %d, CPU %.2f s"
          % ("all" if complete else "NOT all", len(wanted), task_writes, ours, log.count("overflowed"), cpu_ours))
    print("  inotifywait -m -r: last event %.3f s after the first write, queue overflows %d, CPU %.2f s"
          % (theirs, sum(1 for line in peer.lines if "OVERFLOW" in line), cpu_theirs))
    print("  ratio Faldmere / inotifywait (%s mode, %s writer): time %.2f, CPU %.2f"
          % (mode, writer, ours / theirs if theirs > 0 else float("nan"),
             cpu_ours / cpu_theirs if cpu_theirs > 0 else float("nan")))
    shutil.rmtree(root, ignore_errors=True)


for mode in MODES:
    for writer in WRITERS:
        run(mode, writer)
PY
