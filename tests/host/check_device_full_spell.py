"""The device import through a spell of a full task disk when what the watcher owes must outlive it
(device_session.Session; the task folder on a small tmpfs of its own that a ballast file fills, so
root only). The device writes 100 files while the disk is full; whatever happens meanwhile, once the
disk is freed every file arrives once, as it was written, and while it cannot the view says so.

- killed_once, killed_twice, stop_start_then_killed, folder_mode_killed: the watcher, started just
  before the spell and with no task written since, is killed (as the out-of-memory killer or a crash
  ends it) 70 s into the spell; twice, 70 s apart; 70 s after a Stop and a Start made while the disk
  is full; in folder mode, the files in nested folders. The kills come past the span within which a
  watcher's end counts as an early one, in real time.
- host_and_watcher_killed_mark_gone, host_and_watcher_killed_mark_empty: the host and the watcher
  killed together while the disk is full, the watcher's mark then gone, or empty, as a power cut
  left it before the mark was kept on the disk; the disk freed, a new host starts the import.
- mark_an_hour_ahead: a Stop while the disk is full, then the clock set back an hour (the mark the
  watcher left is an hour ahead of it); the disk freed, a Start.
- task_an_hour_ahead: a task dated an hour ahead of the clock (written before the clock was set
  back) is taken once its file has stayed the same for the settle time, as a task dated now is.

Each case runs in a process of its own (its own scratch root, runtime folder and task disk), all of
them at once: most of their time is spent waiting in real time. The cases to run are named on the
command line (all without). Other waits are shortened by STRANDEL_TIME_SCALE."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, running, wait_for, watches  # noqa: E402
from device_session import STAMP_SLACK, TASK_DISK_NOTICE, Session, study, write_objects  # noqa: E402
from listed_objects import stored_name  # noqa: E402
import small_disk  # noqa: E402

checks = Checks()
check = checks.check
FILES = 100
KILL_AFTER = 70  # seconds into the spell (or after the Start made in it), in real time
MARK = "reported.mark"


def watcher_pids(s):
    return running(s.faldmere)


def watching(s, other_than=()):
    """A watcher watches the export folder, none of the processes other_than."""
    return any(watches(pid, s.export) for pid in watcher_pids(s) if pid not in other_than)


def write_spell(s, task_folder, what, nested=False):
    """Fills the task disk and writes a study: the ballast, the objects and their paths."""
    refusals = s.log().count("No space left on device")
    ballast = small_disk.fill(task_folder)
    objects = study(FILES)
    if nested:  # four series, each two folders deep
        paths = []
        for i in range(4):
            part = objects[i * FILES // 4:(i + 1) * FILES // 4]
            folder = os.path.join(s.export, "P1", "S%d" % i, "scan%d" % i, "frames%d" % i)
            paths += write_objects(part, folder)
    else:
        paths = write_objects(objects, os.path.join(s.export, "P1", "S1"))
    check(wait_for(lambda: s.log().count("No space left on device") > refusals, 30), "%s: the watcher met the full disk" % what)
    check(wait_for(lambda: TASK_DISK_NOTICE in s.texts(), 10), "%s: the view says the import cannot write its tasks" % what)
    return ballast, objects, paths


def expect_all_once_freed(s, ballast, objects, paths, what):
    """The disk freed (unless ballast is None: it is already), every file arrives."""
    if ballast:
        os.remove(ballast)
    s.expect_taken_once(objects, paths, what)
    check(wait_for(lambda: TASK_DISK_NOTICE not in s.texts(), 10), "%s: once freed, the notice is gone" % what)
    s.expect_stored_as_written(objects, paths, what)


def kill_watcher_at(s, moment, what):
    """SIGKILL of the watcher at the monotonic moment; a new one must take its place, the notice staying."""
    time.sleep(max(0.0, moment - time.monotonic()))
    pids = watcher_pids(s)
    check(len(pids) == 1, "%s: one watcher runs: %r" % (what, pids))
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    check(wait_for(lambda: watching(s, pids), 60), "%s: another watcher was started in its place" % what)
    check(TASK_DISK_NOTICE in s.texts(), "%s: the view still says the import cannot write its tasks" % what)


def killed_in_spell(kills=1, stop_start=False, nested=False):
    def case(s, task_folder):
        what = "%d kill(s) of the watcher %d s apart%s%s" % (
            kills, KILL_AFTER, ", after a Stop and Start in the spell" if stop_start else "",
            ", folder mode, nested folders" if nested else "")
        spell_began = time.monotonic()
        ballast, objects, paths = write_spell(s, task_folder, what, nested=nested)
        if stop_start:
            time.sleep(STAMP_SLACK + 1)
            s.stop()
            s.start()
            spell_began = time.monotonic()
        for n in range(1, kills + 1):
            kill_watcher_at(s, spell_began + n * KILL_AFTER, "%s, kill %d" % (what, n))
        expect_all_once_freed(s, ballast, objects, paths, what)
    return case


def host_and_watcher_killed(left):
    def case(s, task_folder):
        what = "the host and the watcher killed in the spell, the mark then %s" % left
        ballast, objects, paths = write_spell(s, task_folder, what)
        time.sleep(STAMP_SLACK + 1)
        pids = watcher_pids(s)
        s.host.proc.kill()
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        s.host.proc.wait()
        check(wait_for(lambda: not watcher_pids(s), 10), "%s: no watcher runs" % what)
        mark = os.path.join(task_folder, MARK)
        if left == "gone":
            if os.path.exists(mark):
                os.remove(mark)
        else:
            open(mark, "w").close()
        s.open_host()
        s.start()
        expect_all_once_freed(s, ballast, objects, paths, what)
    return case


def mark_an_hour_ahead(s, task_folder):
    what = "a Stop in the spell, the clock then set back an hour, a Start once freed"
    ballast, objects, paths = write_spell(s, task_folder, what)
    time.sleep(STAMP_SLACK + 1)
    s.stop()
    mark = os.path.join(task_folder, MARK)
    check(os.path.exists(mark), "%s: the watcher that ended owing tasks left its mark" % what)
    os.remove(ballast)
    with open(mark) as f:
        pid, ms = f.read().split()
    with open(mark, "w") as f:
        f.write("%s %d\n" % (pid, int(ms) + 3600 * 1000))
    s.start()
    expect_all_once_freed(s, None, objects, paths, what)


def write_task(task_folder, name, target, when):
    """A file task as the watcher writes it (UTF-16 with its mark, CR LF), dated when (seconds since
    the epoch, local time), put in place by a rename."""
    text = "[task]\r\ntime=%s\r\nmode=1\r\nfile=%s\r\n" % (time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(when)), target)
    temporary = os.path.join(task_folder, name + ".part")
    with open(temporary, "wb") as f:
        f.write(text.encode("utf-16"))
    os.rename(temporary, os.path.join(task_folder, name + ".ini"))


def task_an_hour_ahead(s, task_folder):
    what = "a task dated an hour ahead of the clock"
    objects = study(2)
    folder = os.path.join(s.export, "P9", "S9")
    pids = watcher_pids(s)
    # The watcher is held, so that only the tasks written here stand for the files.
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    try:
        paths = write_objects(objects, folder)
        write_task(task_folder, "dated_now", paths[0], time.time())
        write_task(task_folder, "dated_ahead", paths[1], time.time() + 3600)
        wanted = {stored_name(ds): path for (ds, _), path in zip(objects, paths)}
        arrived = wait_for(lambda: set(wanted) <= s.stored(), 30)
        check(arrived, "%s: taken beside the one dated now, in 30 s; not taken: %r"
              % (what, [p for n, p in wanted.items() if n not in s.stored()]))
    finally:
        for pid in pids:
            try:
                os.kill(pid, signal.SIGCONT)
            except ProcessLookupError:
                check(False, "%s: the held watcher ended meanwhile; the log says:\n%s" % (what, "\n".join(
                    line for line in s.log().splitlines() if "Faldmere" in line or "监听" in line or "watcher" in line)))
    # The watcher's own tasks of the two files come now: neither is copied again.
    s.expect_taken_once(objects, paths, what)
    s.expect_stored_as_written(objects, paths, what)


# name: (the case, the watcher's mode, the vendor)
CASES = {
    "killed_once": (killed_in_spell(), "File", "Vatech"),
    "killed_twice": (killed_in_spell(kills=2), "File", "Vatech"),
    "stop_start_then_killed": (killed_in_spell(stop_start=True), "File", "Vatech"),
    "folder_mode_killed": (killed_in_spell(nested=True), "Folder", "<DICOM>"),
    "host_and_watcher_killed_mark_gone": (host_and_watcher_killed("gone"), "File", "Vatech"),
    "host_and_watcher_killed_mark_empty": (host_and_watcher_killed("empty"), "File", "Vatech"),
    "mark_an_hour_ahead": (mark_an_hour_ahead, "File", "Vatech"),
    "task_an_hour_ahead": (task_an_hour_ahead, "File", "Vatech"),
}


def run_case(name):
    """One case in this process; exits with its verdict."""
    function, mode, device = CASES[name]
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "run"), mode=0o700)
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
        session = Session(root, check, mode=mode, device=device)
        task_disk = session.mount_task_disk()
        if not task_disk:
            session.close()
            sys.exit(77)
        try:
            session.start()
            function(session, task_disk)
        finally:
            session.close()
            small_disk.unmount(task_disk)
    checks.finish("%s passed" % name)


def run_all(names):
    """Every case in a process of its own, at once; their output as each ends."""
    lock = threading.Lock()
    verdicts = {}

    def one(name):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--case", name], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        with lock:
            print("case: %s (exit %d)\n%s" % (name, done.returncode, done.stdout), flush=True)
            verdicts[name] = done.returncode

    threads = [threading.Thread(target=one, args=(name,)) for name in names]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if all(code == 77 for code in verdicts.values()):
        sys.exit(77)
    failed = sorted(name for name, code in verdicts.items() if code != 0)
    print("FAILED: %s" % " ".join(failed) if failed else "full task disk spell checks passed")
    sys.exit(1 if failed else 0)


if sys.argv[1:2] == ["--case"]:
    run_case(sys.argv[2])
else:
    run_all(sys.argv[1:] or list(CASES))
