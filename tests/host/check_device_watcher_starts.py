"""The watcher's starts as the host sees them (device_session.Session: Faldmere watching a scratch
export folder in file mode for the vendor Vatech, the listener taking the monitor's copies in).

- unstartable: the watcher is killed while its program cannot be started (mode 000, as an
  antivirus lock leaves it); once it can be started again a watcher runs, and a new file arrives.
- stop_start: Stop and Start 0.2 s apart while the device writes 100 files a second: every file
  arrives, as it was written.
- tagged: the shared-folder name of a copy is still held by another object when the device writes
  the first half of a file, whose copy therefore takes a tagged name; the name is free again when the
  rest is written. The whole object is stored, and the cut copy leaves the shared folder without an
  error copy or a red row.

- folder_stop_start: folder mode for DICOM files (a session of its own): a study copied in, a file
  written into its folder right before a Stop and a Start: every file is copied once, as written.

The cases to run are named on the command line (all without). Waits are shortened by
STRANDEL_TIME_SCALE, which the library and Faldmere read once per process."""
import glob
import os
import signal
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, running, wait_for, watches  # noqa: E402
from device_session import Session, study, write_objects  # noqa: E402
from listed_objects import same_object, stored_name  # noqa: E402

checks = Checks()
check = checks.check
SCALE = float(os.environ.get("STRANDEL_TIME_SCALE", "1"))


def scaled(seconds):
    return seconds / SCALE


def watching(s):
    return any(watches(pid, s.export) for pid in running(s.faldmere))


def unstartable(s):
    pids = running(s.faldmere)
    check(len(pids) == 1, "one watcher runs: %r" % pids)
    os.chmod(s.faldmere, 0)
    try:
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        check(wait_for(lambda: "the watcher could not be started" in s.log(), 60),
              "the failed start of the watcher is logged")
    finally:
        os.chmod(s.faldmere, 0o755)
    # The tries after a failed start come after a pause that grows with each failure (5 s after the
    # second, at the clinic's time).
    check(wait_for(lambda: watching(s), 30 + scaled(30)), "a watcher runs again once its program can be started")
    objects = study(1)
    s.expect_taken_once(objects, write_objects(objects, os.path.join(s.export, "P5", "S5")),
                        "a file written once the watcher could be started again")


def stop_start(s):
    objects = study(1000)
    folder = os.path.join(s.export, "P6", "S6")
    os.makedirs(folder)
    paths = [os.path.join(folder, "img%04d.dcm" % i) for i in range(len(objects))]
    written = []  # the monotonic time each file was written at

    def device():
        begin = time.monotonic()
        for i, (path, (_, data)) in enumerate(zip(paths, objects)):
            time.sleep(max(0.0, begin + i / 100 - time.monotonic()))
            with open(path, "wb") as f:
                f.write(data)
            written.append(time.monotonic())

    writer = threading.Thread(target=device)
    writer.start()
    try:
        check(wait_for(lambda: len(written) >= 300, 60), "the device writes")
        stopping = time.monotonic()
        s.stop()
        time.sleep(0.2)
        s.start()
        started = time.monotonic()
    finally:
        writer.join()
    wanted = {stored_name(ds): i for i, (ds, _) in enumerate(objects)}
    # The monitor takes 20 files a second once each has stayed the same for its settle time.
    arrived = wait_for(lambda: set(wanted) <= s.stored(), 120 + len(objects) / 10)
    missing = sorted(i for name, i in wanted.items() if name not in s.stored())
    check(arrived, "Stop and Start 0.2 s apart: %d of %d files arrived; missing: %r"
          % (len(objects) - len(missing), len(objects), missing[:20]))
    # Those written around the Stop and the Start, as they were written.
    around = [i for i, at in enumerate(written) if stopping - 1 <= at <= started + 1 and i not in missing]
    dicom = s.dicom

    def same(i):
        return same_object(os.path.join(dicom, stored_name(objects[i][0])), paths[i], tempfile.mkdtemp(dir=s.root))

    with ThreadPoolExecutor(2) as pool:
        differing = [i for i, ok in zip(around, pool.map(same, around)) if not ok]
    check(around and not differing, "the %d files written around the Stop and Start are stored as written; not: %r"
          % (len(around), differing[:20]))


def tagged(s):
    name = "S7img0000.dcm"  # the monitor's copy of P7/S7/img0000.dcm: the folder's name and the file's
    holder_ds, holder = study(1)[0]
    held = os.path.join(s.shared, name)
    with open(held, "wb") as f:  # another object under that name, still being written
        f.write(holder[: len(holder) // 2])
    ds, data = study(1)[0]
    path = os.path.join(s.export, "P7", "S7", "img0000.dcm")
    os.makedirs(os.path.dirname(path))

    def tagged_copies():
        return glob.glob(os.path.join(s.shared, name[:-4] + "_*.dcm"))

    with open(path, "wb") as f:
        f.write(data[: len(data) // 2])
        f.flush()
        check(wait_for(lambda: tagged_copies(), 60), "the first half was copied under a tagged name")
        cut = tagged_copies()[0] if tagged_copies() else ""
        check(wait_for(lambda: "The file cannot be read yet: " + cut in s.log(), 30),
              "the listener took the first half for an object still being written")
        with open(held, "ab") as h:  # the other object is written whole: taken in, its name freed
            h.write(holder[len(holder) // 2:])
        check(wait_for(lambda: not os.path.exists(held), 60), "the other object left the shared folder")
        check(wait_for(lambda: stored_name(holder_ds) in s.stored(), 60), "the other object is stored")
        f.write(data[len(data) // 2:])
    reference = os.path.join(s.root, "whole.dcm")
    with open(reference, "wb") as f:
        f.write(data)
    stored = os.path.join(s.dicom, stored_name(ds))
    check(wait_for(lambda: os.path.exists(stored) and same_object(stored, reference, s.root), 60),
          "the whole object is stored as it was written")
    check(wait_for(lambda: not tagged_copies(), 30), "the cut copy left the shared folder: %r" % tagged_copies())
    check(not glob.glob(os.path.join(s.module, "tempfile", "**", "error", "*"), recursive=True),
          "no copy of the first half is kept as refused")
    check("影像数据加载失败" not in s.log(), "no refused row for the first half")


def folder_stop_start(root):
    """Folder mode for DICOM files: a study copied in, then a new file written into its folder right
    before a Stop and a Start. The Start's look back makes a task of the folder again, whose walk
    meets the study's files once more: each file is still copied once."""
    s = Session(os.path.join(root, "folder mode"), check, mode="Folder", device="<DICOM>")
    try:
        s.start()
        objects = study(50)
        folder = os.path.join(s.export, "P8", "S8")
        paths = write_objects(objects, folder)
        s.expect_taken_once(objects, paths, "a study in folder mode")
        late = study(1)
        late_path = os.path.join(folder, "late.dcm")
        with open(late_path, "wb") as f:
            f.write(late[0][1])
        s.stop()
        time.sleep(0.2)
        s.start()
        s.expect_taken_once(objects + late, paths + [late_path],
                            "folder mode, a file written right before a Stop and a Start")
        s.expect_stored_as_written(objects + late, paths + [late_path], "folder mode")
    finally:
        s.close()


CASES = {"unstartable": unstartable, "stop_start": stop_start, "tagged": tagged}
# Those with a session of their own (in the scratch root), after the shared one has closed.
OWN_SESSION = {"folder_stop_start": folder_stop_start}

with tempfile.TemporaryDirectory() as root:
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    chosen = sys.argv[1:] or list(CASES) + list(OWN_SESSION)
    if any(case in CASES for case in chosen):
        session = Session(root, check)
        try:
            session.start()
            for case in chosen:
                if case in CASES:
                    print("case:", case, flush=True)
                    CASES[case](session)
        finally:
            session.close()
    for case in chosen:
        if case in OWN_SESSION:
            print("case:", case, flush=True)
            OWN_SESSION[case](root)

checks.finish("watcher start checks passed")
