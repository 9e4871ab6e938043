"""Drives the Faldmere program in scratch folders and checks its task files and log records."""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
import small_disk  # noqa: E402

BIN_DIR = sys.argv[1]
SCALE = 10  # waits of the program run ten times faster: quiet span 0.3 s, re-watch 0.5 s
failures = []
passes = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    (passes if condition else failures).append(what)


class Program:
    """One module folder with its own copy of Faldmere, settings, watched folder and runtime dir."""

    def __init__(self, mode, scale=SCALE):
        self.scale = scale
        self.root = tempfile.mkdtemp(prefix="faldmere_")
        self.module = os.path.join(self.root, "module")
        self.watched = os.path.join(self.root, "export dir")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.module + "/Settings", self.watched, self.runtime):
            os.makedirs(d)
        os.chmod(self.runtime, 0o700)
        shutil.copy(os.path.join(BIN_DIR, "Faldmere"), self.module)
        with open(self.module + "/Settings/Orvanta_Carvelin.json", "w") as f:
            json.dump({"ListenDevice_Path": self.watched, "ListenDevice_Mode": mode}, f)
        self.tasks = os.path.join(self.module, "tempfile", "task")
        self.process = None

    def env(self):
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, STRANDEL_TIME_SCALE=str(self.scale))
        return env

    def start(self, *args):
        self.process = subprocess.Popen([os.path.join(self.module, "Faldmere"), *args], env=self.env(),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return self.process

    def run_once(self, *args):
        p = subprocess.run([os.path.join(self.module, "Faldmere"), *args], env=self.env(), timeout=10,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return p.returncode

    def wait_log(self, text, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if text in self.log():
                return True
            time.sleep(0.05)
        return False

    def log(self):
        files = glob.glob(os.path.join(self.module, "Logs", "*.log"))
        if not files:
            return ""
        out = subprocess.run([os.path.join(BIN_DIR, "logdecode"), *files], capture_output=True)
        return out.stdout.decode("utf-8", "replace")

    def task_names(self):
        return sorted(os.listdir(self.tasks)) if os.path.isdir(self.tasks) else []

    def task(self, name):
        with open(os.path.join(self.tasks, name), "rb") as f:
            raw = f.read()
        text = raw.decode("utf-16")
        values = dict(line.split("=", 1) for line in text.split("\r\n")[1:] if "=" in line)
        return raw, text, values

    def wait_tasks(self, names, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if set(names) <= set(self.task_names()):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(timeout=10)

    def clean(self):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def write(path, data=b"DICM"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def file_mode():
    p = Program("File")
    monitor = subprocess.Popen(["inotifywait", "-m", "-r", "-q", "-e", "create", "-e", "moved_to", "--format", "%w%f",
                                p.watched], stdout=subprocess.PIPE, text=True)
    try:
        p.start("build", p.watched)
        check(p.wait_log("Service started....1.0.7"), "file mode: started")
        check(p.wait_log("启动监控目录 mode:1"), "file mode: watch started in file mode")
        time.sleep(0.2)
        write(p.watched + "/P1/S1/img.dcm")
        write(p.watched + "/root.dcm")
        check(p.wait_tasks(["P1_S1_img.dcm.ini", "root.dcm.ini"]), "new folders and a root-level file give file tasks")
        raw, text, values = p.task("P1_S1_img.dcm.ini")
        check(raw[:2] == b"\xff\xfe" and text.startswith("[task]\r\n"), "task file is UTF-16LE with BOM and CR LF")
        check(values.get("mode") == "1" and values.get("file") == p.watched + "/P1/S1/img.dcm",
              "file task names mode 1 and the full path")
        check(len(values.get("time", "")) == 19, "file task carries its time")
        check(oct(os.stat(p.tasks).st_mode & 0o777) == "0o700", "task folder is private")

        for name in ("x.BMP", "a.part", "y.xml"):
            write(p.watched + "/" + name)
        time.sleep(0.5)
        check(not [n for n in p.task_names() if n.startswith(("x.BMP", "a.part", "y.xml"))],
              "skipped extensions give no task")
        check(p.wait_log("skipped .bmp"), "a skipped extension is logged with its name")
        os.rename(p.watched + "/a.part", p.watched + "/a.dcm")
        check(p.wait_tasks(["a.dcm.ini"]), "renaming a.part to a.dcm gives a task")

        # Deleting or renaming away a file whose task was taken gives no new task.
        write(p.watched + "/gone.dcm")
        write(p.watched + "/moving.dcm")
        p.wait_tasks(["gone.dcm.ini", "moving.dcm.ini"])
        time.sleep(0.4)
        os.remove(os.path.join(p.tasks, "gone.dcm.ini"))
        os.remove(os.path.join(p.tasks, "moving.dcm.ini"))
        os.remove(p.watched + "/gone.dcm")
        os.rename(p.watched + "/moving.dcm", os.path.join(p.root, "away.dcm"))
        time.sleep(0.5)
        check(not {"gone.dcm.ini", "moving.dcm.ini"} & set(p.task_names()), "deleting or renaming away gives no task")

        outside = os.path.join(p.root, "incoming")
        write(outside + "/sub/one.dcm")
        write(outside + "/two.dcm")
        os.rename(outside, p.watched + "/moved in")
        check(p.wait_tasks(["moved in_sub_one.dcm.ini", "moved in_two.dcm.ini"]),
              "a folder moved in with files is reported")
        write(p.watched + "/moved in/three.dcm")
        check(p.wait_tasks(["moved in_three.dcm.ini"]), "a moved-in folder is watched")
        os.rename(p.watched + "/moved in", p.watched + "/renamed")
        write(p.watched + "/renamed/four.dcm")
        check(p.wait_tasks(["renamed_four.dcm.ini"]), "a renamed folder reports under its new name")

        write(p.watched + "/患者/影像.dcm")
        check(p.wait_tasks(["患者_影像.dcm.ini"]), "Chinese names work")
        _, _, values = p.task("患者_影像.dcm.ini")
        check(values.get("file") == p.watched + "/患者/影像.dcm", "Chinese path kept in the task")

        write(p.watched + "/a_b/c.dcm")
        write(p.watched + "/a/b_c.dcm")
        deadline = time.time() + 5
        colliding = []
        while time.time() < deadline:
            colliding = [n for n in p.task_names() if n.startswith("a_b_c.dcm.")]
            if len(colliding) == 2:
                break
            time.sleep(0.05)
        check(len(colliding) == 2, "a_b/c.dcm and a/b_c.dcm keep two tasks")

        # Second instance while the first runs, then a start after the first was killed.
        check(p.run_once("build", p.watched) == 0 and p.wait_log("Mutex Create failed!"),
              "a second instance logs Mutex Create failed! and ends")
        check(p.process.poll() is None, "the first instance keeps running")

        time.sleep(0.5)
        monitor.terminate()
        seen = [line.strip() for line in monitor.stdout.read().splitlines()]
        created_files = [s for s in seen if os.path.isfile(s) and not s.endswith((".BMP", ".part", ".xml"))]
        names = set(p.task_names())
        missing = [s for s in created_files
                   if not any(n.startswith(os.path.relpath(s, p.watched).replace("/", "_")) for n in names)]
        check(created_files and not missing, "every file inotifywait saw created has its task (%d files)" % len(created_files))

        # The watch comes back when its folder is remade.
        shutil.rmtree(p.watched)
        check(p.wait_log("监控失败"), "the end of a watch is logged")
        os.makedirs(p.watched)
        time.sleep(1.0)
        write(p.watched + "/again.dcm")
        check(p.wait_tasks(["again.dcm.ini"], timeout=5), "the watch returns when its folder is remade")
        # Device software that clears its export folder by renaming it away and making a new one,
        # writing on at once: the watch set up again reports what came while it was down.
        os.rename(p.watched, p.watched + " old")
        os.makedirs(p.watched)
        write(p.watched + "/first/second.dcm")
        check(p.wait_tasks(["first_second.dcm.ini"], timeout=5),
              "a file written into the folder made anew before the watch is set up again has its task")

        p.process.send_signal(signal.SIGKILL)
        p.process.wait()
        p.start("build", p.watched)
        check(p.wait_log("启动监控目录", timeout=5) and p.process.poll() is None,
              "after kill -9 of the first a new instance starts")
    finally:
        monitor.kill()
        p.clean()


def end_request():
    # SIGTERM right after a burst of writes: every file written before it gets its task, written
    # before the program ends or, when the program's wait for the writing runs out first (a flush
    # of a busy disk takes longer), kept in one file that the next start writes the tasks of; what
    # an earlier run left half-written is removed. The wait is scaled
    # down to a few milliseconds here, so that the end runs out of time as on a loaded machine.
    p = Program("File", scale=1000)
    try:
        os.makedirs(p.tasks)
        stale = os.path.join(p.tasks, "P1_x.dcm.ini.~0123456789ab.tmp")
        write(stale, b"\xff\xfe")
        p.start("build", p.watched)
        check(p.wait_log("监控目录已就绪"), "end request: the watch is set up")
        check(not os.path.exists(stale), "end request: a temporary task file of an earlier run is removed at the start")
        names = ["S%02d/img%04d.dcm" % (i % 30, i) for i in range(3000)]
        for name in names:
            write(p.watched + "/" + name)
        asked = time.monotonic()
        p.process.send_signal(signal.SIGTERM)
        p.process.wait(timeout=30)
        ended_after = time.monotonic() - asked
        expected = {n.replace("/", "_") + ".ini" for n in names}
        written = set(p.task_names())
        kept_file = os.path.join(p.tasks, "unwritten.lst")
        kept = set()
        if os.path.exists(kept_file):
            with open(kept_file, encoding="utf-8") as f:
                lines = f.read().splitlines()
            check(lines[0] == "File", "end request: the kept tasks name their mode")
            kept = {n.replace("/", "_") + ".ini" for n in lines[1:]}
        print("     %d tasks written at the end, %d kept for the next start" % (len(expected & written), len(kept)))
        check(expected <= written | kept, "end request: every file written before SIGTERM has its task or is kept "
              "for the next start (%d of %d)" % (len(expected & (written | kept)), len(expected)))
        check(ended_after < 10, "end request: the program ended %.1f s after SIGTERM" % ended_after)
        check("结束监控目录" in p.log() or "did not end in time" in p.log(), "end request: the end is logged")
        p.start("build", p.watched)
        check(p.wait_tasks(sorted(expected), timeout=60),
              "end request: after the next start every file written before SIGTERM has its task (%d of %d)"
              % (len(expected & set(p.task_names())), len(expected)))
        deadline = time.time() + 10
        while os.path.exists(kept_file) and time.time() < deadline:
            time.sleep(0.05)
        check(not os.path.exists(kept_file), "end request: the kept tasks' file goes once they are written")
        # Contents prepared but not named when the first run ended go at the next start.
        check(not [n for n in p.task_names() if n.endswith(".tmp")], "end request: no temporary file stays")
    finally:
        p.clean()


def damaged_kept_tasks_list():
    # The list of the tasks the last run kept, damaged (a NUL byte, a tab) and with CR LF line
    # ends: the task it names is written, the damaged lines are refused and logged, and the files
    # the device writes next have their tasks.
    for ends in ("\n", "\r\n"):
        what = "damaged kept list (%s line ends): " % ("CR LF" if ends == "\r\n" else "LF")
        p = Program("File")
        try:
            os.makedirs(p.tasks)
            with open(os.path.join(p.tasks, "unwritten.lst"), "wb") as f:
                f.write(ends.join(["File", "kept.dcm", "\0cut.dcm", "ta\tb.dcm", ""]).encode("utf-8"))
            p.start("build", p.watched)
            check(p.wait_tasks(["kept.dcm.ini"]), what + "the task it names is written")
            check(p.wait_log("2 lines of"), what + "its damaged lines are logged")
            new = ["new%d.dcm" % i for i in range(3)]
            for name in new:
                write(p.watched + "/" + name)
            check(p.wait_tasks([n + ".ini" for n in new]), what + "every file written next has its task")
        finally:
            p.clean()


def missed_since_beyond_the_clock():
    # A --missed-since beyond what the clock holds, or after the start, means the start: the watch
    # looks back from it by its slack for coarse file times, and a file written just before has its
    # task.
    p = Program("File")
    try:
        write(p.watched + "/before.dcm")
        p.start("build", p.watched, "--missed-since=9223372036855")
        check(p.wait_tasks(["before.dcm.ini"]),
              "--missed-since beyond the clock: the file written before the start has its task")
    finally:
        p.clean()


def folder_mode():
    # Real time here: the quiet span of 3 s is long enough that a loaded machine cannot miss it.
    p = Program("file", scale=1)  # any text but "File" is folder mode
    try:
        p.start("build", p.watched, "with", "blanks")
        check(p.wait_log("启动监控目录 mode:0"), "folder mode for a lower-case mode word; extra words accepted")
        time.sleep(0.6)
        write(p.watched + "/root.dcm")
        write(p.watched + "/P1/S1/a.dcm")
        check(p.wait_tasks(["P1_S1.ini"]), "folder mode names the folder")
        _, _, values = p.task("P1_S1.ini")
        check(values.get("mode") == "0" and values.get("path") == p.watched + "/P1/S1/", "folder task: mode 0, path/")
        for i in range(5):
            write(p.watched + "/P1/S1/b%d.dcm" % i)
        time.sleep(0.1)
        check(p.log().count("LDirThread::SetTask") == 1, "files within the quiet span rewrite nothing")
        time.sleep(3.2)
        write(p.watched + "/P1/S1/c.dcm")
        deadline = time.time() + 5
        while p.log().count("LDirThread::SetTask") < 2 and time.time() < deadline:
            time.sleep(0.05)
        check(p.log().count("LDirThread::SetTask") == 2, "a file after the quiet span rewrites the task")
        check("root.dcm.ini" not in p.task_names() and ".ini" not in p.task_names(),
              "a root-level file gives no folder task")
    finally:
        p.clean()


def start_checks():
    p = Program("File")
    try:
        check(p.run_once("build") == 0 and p.wait_log("parameter error!"), "'build' alone is refused")
        shutil.rmtree(os.path.join(p.module, "Logs"))
        check(p.run_once("Build", p.watched) == 0 and p.wait_log("parameter error!"), "'Build' is refused")
        os.remove(p.module + "/Settings/Orvanta_Carvelin.json")
        p.start("build", p.watched)
        check(p.wait_log("The directory cannot be empty"), "missing settings: empty folder logged")
        check(p.process.poll() is None, "missing settings: the program stays up")
    finally:
        p.clean()


def watch_faults():
    # A watched folder that is a link to the real one.
    p = Program("File")
    try:
        real = os.path.join(p.root, "real export")
        os.rename(p.watched, real)
        os.symlink(real, p.watched)
        p.start("build", p.watched)
        check(p.wait_log("监控目录已就绪"), "linked root: the watch is set up")
        write(real + "/P1/a.dcm")
        check(p.wait_tasks(["P1_a.dcm.ini"]), "a watched folder that is a link is watched where it leads")
        _, _, values = p.task("P1_a.dcm.ini")
        check(values.get("file") == p.watched + "/P1/a.dcm", "the task names the file under the folder as configured")

        # Export software that writes a folder under a temporary name and renames it when done.
        write(p.watched + "/tmp_export/S1/one.dcm")
        write(p.watched + "/tmp_export/two.dcm")
        check(p.wait_tasks(["tmp_export_S1_one.dcm.ini", "tmp_export_two.dcm.ini"]), "files of the temporary folder")
        for name in list(p.task_names()):
            os.remove(os.path.join(p.tasks, name))
        os.rename(p.watched + "/tmp_export", p.watched + "/P2")
        check(p.wait_tasks(["P2_S1_one.dcm.ini", "P2_two.dcm.ini"]), "a folder renamed inside the tree reports its files")
    finally:
        p.clean()

    # The system's inotify watches run out (a limit of 8 in a user namespace of the test's own):
    # the failure is logged and the tree is polled from then on; no file goes without its task.
    if subprocess.run(["unshare", "-U", "-r", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        print("SKIP: user namespaces are not available for the watch-limit case")
        return
    p = Program("File")
    try:
        command = 'echo 8 > /proc/sys/user/max_inotify_watches && exec "$0" "$@"'
        p.process = subprocess.Popen(["unshare", "-U", "-r", "sh", "-c", command, os.path.join(p.module, "Faldmere"),
                                      "build", p.watched], env=p.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        check(p.wait_log("监控目录已就绪"), "watch limit: the watch is set up")
        expected = []
        for i in range(30):
            write(p.watched + "/F%02d/x.dcm" % i)
            expected.append("F%02d_x.dcm.ini" % i)
        check(p.wait_log("ENOSPC", timeout=10), "watch limit: the exhausted limit is logged")
        check(p.wait_tasks(expected, timeout=20), "watch limit: every file of 30 new folders gets its task")
        write(p.watched + "/F29/later.dcm")
        check(p.wait_tasks(["F29_later.dcm.ini"], timeout=20), "watch limit: later files are found by polling")
    finally:
        p.clean()


def write_dated(path, when):
    write(path)
    os.utime(path, (when, when))


def queue_overflow():
    # Faldmere stopped while more changes come than the system queues for it: the overflow is
    # logged, the files whose changes were dropped get tasks, also files that came with old times
    # (copied with cp -p, moved in alone or in a folder), and files that lay there unchanged
    # (imported long ago) get none.
    with open("/proc/sys/fs/inotify/max_queued_events") as f:
        queued = int(f.read())
    if queued > 200000:
        print("SKIP: the inotify queue holds %d events; too many to overflow in a test" % queued)
        return
    p = Program("File")
    try:
        old = ["old/o%03d.dcm" % i for i in range(100)]
        an_hour_ago = time.time() - 3600
        for name in old:
            write_dated(p.watched + "/" + name, an_hour_ago)
        # A study exported long ago, outside the watched tree: copied or moved in later.
        outside = os.path.join(p.root, "archive")
        for name in ("copied/S1/a.dcm", "copied/S1/b.dcm", "moved/S2/c.dcm", "moved/d.dcm", "single.dcm"):
            write_dated(os.path.join(outside, name), an_hour_ago)
        # Change times (which nothing can set back) older than the watch's allowance for coarse stamps.
        made = time.monotonic()
        p.start("build", p.watched)
        check(p.wait_log("监控目录已就绪"), "overflow: the watch is set up")
        # Folders fill the queue: their changes make no tasks, so the run stays short.
        fillers = [p.watched + "/fill/d%03d" % i for i in range(200)]
        for path in fillers:
            os.makedirs(path)
        write(p.watched + "/fill/ready.dcm")
        check(p.wait_tasks(["fill_ready.dcm.ini"], timeout=20), "overflow: the watch reports")
        time.sleep(max(0.0, 6.5 - (time.monotonic() - made)))
        p.process.send_signal(signal.SIGSTOP)
        for round_ in range(queued // len(fillers) + 10):
            for path in fillers:
                os.utime(path, (round_, round_))
        late = ["late/l%03d.dcm" % i for i in range(300)]
        for name in late:
            write(p.watched + "/" + name)
        subprocess.run(["cp", "-rp", outside + "/copied", p.watched + "/copied"], check=True)
        subprocess.run(["cp", "-rp", outside + "/copied/S1", p.watched + "/old/S1"], check=True)
        os.rename(outside + "/moved", p.watched + "/moved")
        os.rename(outside + "/single.dcm", p.watched + "/old/single.dcm")
        dated = ["copied/S1/a.dcm", "copied/S1/b.dcm", "old/S1/a.dcm", "old/S1/b.dcm", "moved/S2/c.dcm",
                 "moved/d.dcm", "old/single.dcm"]
        p.process.send_signal(signal.SIGCONT)
        check(p.wait_log("overflowed", timeout=20), "overflow: logged")
        check(p.wait_tasks([n.replace("/", "_") + ".ini" for n in late], timeout=30),
              "overflow: every file written while the queue overflowed gets its task")
        arrived = p.wait_tasks([n.replace("/", "_") + ".ini" for n in dated], timeout=30)
        missing = [n for n in dated if n.replace("/", "_") + ".ini" not in p.task_names()]
        check(arrived, "overflow: files copied in with their old times or moved in get their tasks (missing: %r)" % missing)
        # Tasks are written in the order their changes came: once this one is there, whatever the
        # overflow made Faldmere report is there too.
        write(p.watched + "/after.dcm")
        check(p.wait_tasks(["after.dcm.ini"], timeout=20), "overflow: the watch goes on")
        unchanged = {n.replace("/", "_") + ".ini" for n in old}
        check(not unchanged & set(p.task_names()), "overflow: files unchanged since long before get no task")
    finally:
        p.clean()


def wait_until(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def reported_mark(p):
    """The time (seconds since the epoch) of the mark the watcher left in the task folder; None without one."""
    try:
        with open(os.path.join(p.tasks, "reported.mark")) as f:
            return int(f.read().split()[1]) / 1000
    except (OSError, IndexError, ValueError):
        return None


KEPT_LIMIT = 10000  # the tasks Faldmere keeps at most while the disk refuses them


def full_task_disk():
    """The task folder on a small tmpfs that fills up while the device writes more files than
    Faldmere keeps tasks for: once the disk is freed, every file has its task, those given up too."""
    p = Program("File")
    if not small_disk.mount_tmpfs(p.tasks, "size=64m,mode=0700", "a full task disk"):
        p.clean()
        return
    try:
        p.start("build", p.watched)
        check(p.wait_log("监控目录已就绪"), "full task disk: watching")
        write(p.watched + "/first.dcm")
        check(p.wait_tasks(["first.dcm.ini"]), "full task disk: a task before the disk fills")
        ballast = small_disk.fill(p.tasks)
        names = ["F%03d/f%03d.dcm" % (i // 101, i % 101) for i in range(KEPT_LIMIT + 50)]
        for name in names:
            write(p.watched + "/" + name)
        check(p.wait_log("tasks could not be written; they are kept", timeout=30), "full task disk: tasks kept")
        check(p.wait_log("more are given up", timeout=60), "full task disk: tasks beyond the limit given up")
        os.remove(ballast)
        wanted = [n.replace("/", "_") + ".ini" for n in names]
        arrived = p.wait_tasks(wanted, timeout=180)
        missing = sorted(set(wanted) - set(p.task_names()))
        check(arrived, "full task disk: once freed, every file has its task (%d missing: %r)" % (len(missing), missing[:3]))
        check("the disk takes tasks again" in p.log(), "full task disk: the written kept tasks are logged")
        marks = p.log().count("LReportedMark::Write")
        check(marks <= 2, "full task disk: the mark that could not be written is logged when the failing starts and "
              "when it ends, not at every try (%d records)" % marks)
        # Ended while the disk takes neither a task nor the list of those kept: the mark stays, from
        # before the file was written, for the monitor's next watcher to look back from.
        # The device monitor's record of where the watcher started goes only with a clean end.
        started = os.path.join(p.tasks, "started.mark")
        with open(started, "w") as f:
            f.write("%d\n" % int(time.time() * 1000))
        ballast = small_disk.fill(p.tasks)
        kept = p.log().count("tasks could not be written; they are kept")
        write(p.watched + "/owed.dcm")
        check(wait_until(lambda: p.log().count("tasks could not be written; they are kept") > kept, 30),
              "full task disk: a task kept again")
        p.stop()
        mark = reported_mark(p)
        owed = os.stat(p.watched + "/owed.dcm").st_ctime
        check(mark is not None and mark <= owed, "full task disk: ended owing a task, the watcher leaves its mark "
              "from before the file (%r, the file %r)" % (mark, owed))
        check(os.path.exists(started), "full task disk: ended owing a task, the record of where it started stays")
        os.remove(ballast)
        ready = p.log().count("监控目录已就绪")
        p.start("build", p.watched)
        check(wait_until(lambda: p.log().count("监控目录已就绪") > ready, 5), "full task disk: watching again")
        p.stop()
        check(reported_mark(p) is None and not os.path.exists(started),
              "full task disk: ended owing nothing, the watcher takes its mark and the record of where it started away")
    finally:
        p.stop()
        small_disk.unmount(p.tasks)
        p.clean()


def mark_through_a_power_cut():
    """The task folder on a disk that keeps only what was flushed (flushed_fs.py; root and fusepy):
    the watcher killed and the power cut right after its watch started, and once it had written
    tasks and moved its mark past its start. Each time the mark is there after the cut, whole, and
    names a time the watcher had reached, never past what it was told to look back to."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        print("SKIP: the mark through a power cut: mounting a FUSE file system needs root and /dev/fuse")
        return
    try:
        import fusepy  # noqa: F401
    except ImportError:
        print("SKIP: the mark through a power cut: python3-fusepy missing")
        return
    from flushed_disk import FlushedDisk
    p = Program("File")
    disk = FlushedDisk(os.path.join(p.root, "cut disk"))
    os.makedirs(os.path.dirname(p.tasks))
    os.symlink(disk.mount_point, p.tasks)
    since = int((time.time() - 3600) * 1000)
    backing_mark = os.path.join(disk.backing, "reported.mark")
    try:
        for round_, with_tasks in (("at the start", False), ("after tasks", True)):
            disk.mount()
            process = p.start("build", p.watched, "--missed-since=%d" % since)
            check(p.wait_log("监控目录已就绪"), "power cut %s: watching" % round_)
            check(wait_until(lambda: reported_mark(p) is not None, 10), "power cut %s: the mark is written" % round_)
            if with_tasks:
                write(p.watched + "/after_cut.dcm")
                check(p.wait_tasks(["after_cut.dcm.ini"]), "power cut %s: a task" % round_)
                check(wait_until(lambda: (reported_mark(p) or 0) * 1000 > since, 10),
                      "power cut %s: the mark moved past the start" % round_)
            process.send_signal(signal.SIGKILL)
            process.wait()
            disk.unmount(cut=True)
            try:
                with open(backing_mark) as f:
                    text = f.read()
            except OSError as e:
                text = "(%s)" % e.strerror
            fields = text.split()
            whole = len(fields) == 2 and fields[0] == str(process.pid) and fields[1].isdigit()
            check(whole and since <= int(fields[1]) <= time.time() * 1000,
                  "power cut %s: the watcher's mark is kept whole, within what it reported: %r" % (round_, text))
    finally:
        disk.release()
        p.clean()


file_mode()
end_request()
full_task_disk()
mark_through_a_power_cut()
queue_overflow()
missed_since_beyond_the_clock()
damaged_kept_tasks_list()
folder_mode()
start_checks()
watch_faults()
print("faldmere: %d passed, %d failed" % (len(passes), len(failures)))
sys.exit(1 if failures else 0)
