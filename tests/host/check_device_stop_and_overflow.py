"""The device import as the host sees it (device_session.Session: Faldmere watching a scratch export
folder in file mode for the vendor Vatech, the listener taking the monitor's copies in). Every
object must be taken in (stored under its received name), and copied into the shared folder exactly
once (counted by inotifywait on the shared folder).

- Stop (151) right after a burst of writes, then Start (149) again: every file arrives.
- The watcher's queue of changes overflows (the watcher is held with SIGSTOP) while a study is
  copied in with its old times (cp -rp) and another folder is moved in (mv): both arrive.
- The device's software writes an object in two steps, the pause between them long enough for the
  monitor to copy what it has and for the listener to take that copy in: the whole object is stored,
  as it was written.
- The task folder lies on a small disk of its own (a tmpfs, so root only), which a ballast file fills
  while the device writes a study; the disk stays full for a while, as a clinic's does until
  someone looks, then the ballast goes: every object arrives, as it was written, once.
- The same full task disk with the import stopped while it is full (then freed and started), stopped
  and started while it is full (then freed), and the host closed and the watcher ended (as by the
  computer's shutdown) while it is full (then freed, and a new host starts the import): every object
  arrives, as it was written, once, and while the disk is full the view says so.
- The device software clears the export folder by renaming it away and making a new one while it
  writes 20 files a second: every file written into the new folder arrives, as it was written.

The cases to run are named on the command line (all without). Waits are shortened by
STRANDEL_TIME_SCALE, which the library and Faldmere read once per process."""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, running, wait_for  # noqa: E402
from device_session import STAMP_SLACK, TASK_DISK_NOTICE, Session, study, write_objects  # noqa: E402
from listed_objects import same_object, stored_name  # noqa: E402
import small_disk  # noqa: E402

checks = Checks()
check = checks.check


def stop_after_a_burst(s):
    objects = study(400)
    paths = write_objects(objects, os.path.join(s.export, "P1", "S1"))
    s.stop()  # at once: the watcher has yet to write most of the tasks
    s.start()
    s.expect_taken_once(objects, paths, "Stop right after a burst, then Start")


def overflow_with_old_times(s):
    with open("/proc/sys/fs/inotify/max_queued_events") as f:
        queued = int(f.read())
    if queued > 200000:
        print("SKIP: the inotify queue holds %d events; too many to overflow in a check" % queued)
        return
    an_hour_ago = time.time() - 3600
    outside = os.path.join(s.root, "archive")
    copied, moved = study(3), study(3)
    copied_paths = write_objects(copied, os.path.join(outside, "P2", "S2"))
    moved_paths = write_objects(moved, os.path.join(outside, "P3", "S3"))
    for path in copied_paths + moved_paths:
        os.utime(path, (an_hour_ago, an_hour_ago))
    made = time.monotonic()
    known = os.path.join(s.export, "P2", "S2")  # a folder the watch knows: the copy goes into it
    os.makedirs(known)
    fillers = [os.path.join(s.export, "fill", "d%03d" % i) for i in range(200)]
    for path in fillers:
        os.makedirs(path)
    # Change times (which nothing sets back) older than the watcher's allowance for coarse stamps.
    time.sleep(max(0.0, 6.5 - (time.monotonic() - made)))
    pids = running(s.faldmere)
    check(len(pids) == 1, "one watcher runs: %r" % pids)
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    try:
        for round_ in range(queued // len(fillers) + 10):
            for path in fillers:
                os.utime(path, (round_, round_))
        subprocess.run(["cp", "-p", *copied_paths, known], check=True)
        os.rename(os.path.join(outside, "P3"), os.path.join(s.export, "P3"))
    finally:
        for pid in pids:
            os.kill(pid, signal.SIGCONT)
    s.expect_taken_once(copied, copied_paths, "a study copied in with its old times during an overflow")
    s.expect_taken_once(moved, moved_paths, "a folder moved in during an overflow")


HELD_FULL = 5  # seconds the task disk stays full after the device wrote (50 at clinic time)


def full_task_disk(s, folder):
    ballast = small_disk.fill(folder)
    objects = study(50)
    paths = write_objects(objects, os.path.join(s.export, "P5", "S5"))
    check(wait_for(lambda: "No space left on device" in s.log(), 30), "the watcher met the full task disk")
    time.sleep(HELD_FULL)  # the outage lasts, as it would until someone frees the disk
    os.remove(ballast)
    s.expect_taken_once(objects, paths, "a study written while the task disk was full")
    s.expect_stored_as_written(objects, paths, "a study written while the task disk was full")


def outage_then(s, folder, what, number, around):
    """A study written while the task disk is full, longer ago than the watcher's allowance for
    coarse file times when around(free) runs, which frees the disk at its moment."""
    refusals = s.log().count("No space left on device")
    ballast = small_disk.fill(folder)
    objects = study(20)
    paths = write_objects(objects, os.path.join(s.export, "P%d" % number, "S%d" % number))
    check(wait_for(lambda: s.log().count("No space left on device") > refusals, 30), "%s: the watcher met the full disk" % what)
    check(wait_for(lambda: TASK_DISK_NOTICE in s.texts(), 10), "%s: the view says the import cannot write its tasks" % what)
    time.sleep(STAMP_SLACK + 1)
    around(lambda: os.remove(ballast))
    s.expect_taken_once(objects, paths, what)
    check(wait_for(lambda: TASK_DISK_NOTICE not in s.texts(), 10), "%s: once freed, the notice is gone" % what)
    s.expect_stored_as_written(objects, paths, what)


def stopped_while_full(s, folder):
    def around(free):
        s.stop()
        free()
        s.start()
    outage_then(s, folder, "a Stop while the task disk was full, freed, then a Start", 6, around)


def stopped_and_started_while_full(s, folder):
    def around(free):
        s.stop()
        s.start()
        free()
    outage_then(s, folder, "a Stop and a Start while the task disk was full, then freed", 7, around)


def host_closed_while_full(s, folder):
    def around(free):
        s.quit_host()
        # The watcher outlives the host; the computer's shutdown for the night ends it.
        for pid in running(s.faldmere):
            os.kill(pid, signal.SIGTERM)
        check(wait_for(lambda: not running(s.faldmere), 30), "the watcher ended with the computer's shutdown")
        free()
        s.open_host()
        s.start()
    outage_then(s, folder, "the host closed while the task disk was full, freed, a new host's Start", 8, around)


def export_folder_made_anew(s):
    """The device software clears its export folder by renaming it away and making a new one, and
    writes on at 20 files a second into the new one from its first moment."""
    os.rename(s.export, s.export + ".cleared")
    os.makedirs(s.export)
    objects = study(20)
    folder = os.path.join(s.export, "P9", "S9")
    os.makedirs(folder)
    paths = []
    begin = time.monotonic()
    for i, (_, data) in enumerate(objects):
        time.sleep(max(0.0, begin + i / 20 - time.monotonic()))
        paths.append(os.path.join(folder, "img%04d.dcm" % i))
        with open(paths[-1], "wb") as f:
            f.write(data)
    s.expect_taken_once(objects, paths, "the export folder made anew while the device writes")
    s.expect_stored_as_written(objects, paths, "the export folder made anew")


def written_in_two_steps(s):
    ds, data = study(1)[0]
    path = os.path.join(s.export, "P4", "S4", "img0000.dcm")
    os.makedirs(os.path.dirname(path))
    name = "S4img0000.dcm"  # the monitor's copy in the shared folder
    with open(path, "wb") as f:
        f.write(data[: len(data) // 2])
        f.flush()
        check(wait_for(lambda: s.arrivals.counts.get(name, 0) >= 1, 60), "the monitor copied the first half")
        # Looked at once it stayed the same for the listener's settle time (0.3 s at this time
        # scale): an object that ends before its data set waits for the rest, neither stored nor
        # refused (no error copy, no red row).
        stored = os.path.join(s.dicom, stored_name(ds))
        shared_copy = os.path.join(s.shared, name)
        check(wait_for(lambda: "The file cannot be read yet: " + shared_copy in s.log(), 30),
              "the listener took the first half for an object still being written")
        f.write(data[len(data) // 2:])
    check(wait_for(lambda: s.arrivals.counts.get(name, 0) >= 2, 60), "the monitor copied the whole object")
    reference = os.path.join(s.root, "whole.dcm")
    with open(reference, "wb") as f:
        f.write(data)
    check(wait_for(lambda: os.path.exists(stored) and same_object(stored, reference, s.root), 60),
          "the whole object is stored as it was written")
    check(not glob.glob(os.path.join(s.module, "tempfile", "**", "error", "*"), recursive=True),
          "no copy of the first half is kept as refused")
    check("影像数据加载失败" not in s.log(), "no refused row for the first half")


CASES = {"stop_after_a_burst": stop_after_a_burst, "overflow_with_old_times": overflow_with_old_times,
         "written_in_two_steps": written_in_two_steps, "export_folder_made_anew": export_folder_made_anew}
# Those that need the task folder on a small disk of its own.
DISK_CASES = {"full_task_disk": full_task_disk, "stopped_while_full": stopped_while_full,
              "stopped_and_started_while_full": stopped_and_started_while_full,
              "host_closed_while_full": host_closed_while_full}
CASES.update(DISK_CASES)

with tempfile.TemporaryDirectory() as root:
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    session = Session(root, check)
    task_disk = session.mount_task_disk()
    try:
        session.start()
        for case in sys.argv[1:] or CASES:
            print("case:", case, flush=True)
            if case in DISK_CASES:
                if task_disk:
                    DISK_CASES[case](session, task_disk)
            else:
                CASES[case](session)
    finally:
        session.close()
        if task_disk:
            small_disk.unmount(task_disk)

checks.finish("device import checks passed")
