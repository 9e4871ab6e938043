"""A history import over an export folder with a study folder the clinic's user may not list (a share
with per-user rights): Carvelin runs over libStrandel.so in a scratch module folder, with Faldmere
beside it, as a root whose rights to read past a folder's permissions are taken away (setpriv), so
that a folder of mode 000 cannot be listed, as for any other user. The import for the vendor Vatech
brings the readable study, logs the folder it could not read and records the import as incomplete
in History.ini. Once the folder is readable, the next Start brings its object, as it was written.
Then a study folder of mode 000 when a Start without history sets up the watch is made readable:
the object it held arrives, and so does one written into it afterwards, each as it was written.

Waits are shortened by STRANDEL_TIME_SCALE, which the library reads once per process."""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, library_paths, running, wait_for, watches  # noqa: E402
from listed_objects import make_object, same_object, stored_name  # noqa: E402

from pydicom.uid import generate_uid  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check
# The watcher's allowance for coarse file times: a Start looks back this far before the Stop.
STAMP_SLACK = 5
WITHOUT_RIGHTS = ["setpriv", "--inh-caps", "-dac_override,-dac_read_search",
                  "--bounding-set", "-dac_override,-dac_read_search", "--"]


def history_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("utf-16")


with tempfile.TemporaryDirectory() as root:
    module, shared, export = (os.path.join(root, name) for name in ("module", "shared", "export"))
    for folder in (os.path.join(module, "Settings"), shared, export):
        os.makedirs(folder)
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    shutil.copy(library, os.path.join(module, "libStrandel.so"))
    shutil.copy(os.path.join(bin_dir, "Faldmere"), os.path.join(module, "Faldmere"))
    with open(os.path.join(module, "Settings", "Orvanta_Carvelin.json"), "w") as f:
        json.dump({"ListenDevice_Path": export, "ListenDevice_Mode": "File"}, f)

    objects = {}
    for study in ("P1", "P2"):
        ds, data = make_object(generate_uid(), generate_uid())
        path = os.path.join(export, study, "S1", "img.dcm")
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(data)
        objects[study] = (ds, path)
    unreadable = os.path.join(export, "P2")
    os.chmod(unreadable, 0)
    if subprocess.run(WITHOUT_RIGHTS + ["ls", unreadable], capture_output=True).returncode == 0:
        print("SKIP: a process started by setpriv without the rights to read past permissions still lists a mode 000 folder")
        sys.exit(77)

    host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(module, "libStrandel.so"), prefix=WITHOUT_RIGHTS)
    host.request("parent", id=0, x=0, y=0, width=500, height=300)
    view = host.request("open", mode="UploadList", parent=0)["view"]
    check(view, "UploadList view opened")

    def run(command):
        return host.request("execute", view=view, command=command, timeout=30)["reply"]

    def log():
        logs = glob.glob(os.path.join(module, "Logs", "*.log"))
        return subprocess.run([os.path.join(bin_dir, "logdecode")] + logs, capture_output=True, text=True).stdout

    def stored(study):
        ds, _ = objects[study]
        return os.path.join(module, "tempfile", "dicom", stored_name(ds))

    def start():
        reply = run({"command": 149, "startup": True, "path": export, "device": "Vatech", "history": True})
        check('"state":true' in reply, "149 started the device import with its history: %r" % reply)

    history = os.path.join(module, "Settings", "History.ini")
    check('"state":true' in run({"command": 143, "startup": True, "path": shared}), "143 started the listener")
    start()
    check(wait_for(lambda: "历史数据处理完成" in log(), 60), "the history walk ended")
    check(wait_for(lambda: os.path.exists(stored("P1")), 60), "the readable study's object arrived")
    check("success=FALSE" in history_text(history), "History.ini records the import as incomplete: %r"
          % history_text(history))
    check("the folder cannot be read, left for a later walk: (13)Permission denied:%s/" % unreadable in log(),
          "the folder that could not be read is logged")
    check(not os.path.exists(stored("P2")), "nothing of the unreadable folder arrived")

    os.chmod(unreadable, 0o755)
    check(run({"command": 151}) == '{"message":"影像同步已停止！"}', "151 stopped the device import")
    start()
    check(wait_for(lambda: os.path.exists(stored("P2")), 60), "once readable, the folder's object arrived after the next Start")
    check(os.path.exists(stored("P2")) and same_object(stored("P2"), objects["P2"][1], root),
          "it is stored as it was written")
    check(wait_for(lambda: "success=TRUE" in history_text(history), 60), "History.ini records the import as complete: %r"
          % history_text(history))

    # A study folder the clinic's user may not list when a Start without history sets up the watch:
    # once it may, what it holds arrives, and so do files written into it afterwards.
    # Moved in already closed, longer before the Stop than a Start looks back.
    late_ds, late_data = make_object(generate_uid(), generate_uid())
    outside = os.path.join(root, "P3")
    os.makedirs(os.path.join(outside, "S1"))
    with open(os.path.join(outside, "S1", "img.dcm"), "wb") as f:
        f.write(late_data)
    os.chmod(outside, 0)
    closed = os.path.join(export, "P3")
    os.rename(outside, closed)
    inside = os.path.join(closed, "S1", "img.dcm")
    objects["P3"] = (late_ds, inside)
    time.sleep(STAMP_SLACK + 1)
    check(run({"command": 151}) == '{"message":"影像同步已停止！"}', "151 stopped the device import")
    started = run({"command": 149, "startup": True, "path": export, "device": "Vatech", "history": False})
    check('"state":true' in started, "149 started the device import without its history: %r" % started)
    faldmere = os.path.join(module, "Faldmere")
    check(wait_for(lambda: any(watches(pid, export) for pid in running(faldmere)), 30), "the watcher watches")
    os.chmod(closed, 0o755)
    check(wait_for(lambda: os.path.exists(stored("P3")), 60),
          "a folder unreadable when the watcher started: once readable, the object it held arrived")
    check(os.path.exists(stored("P3")) and same_object(stored("P3"), inside, root), "it is stored as it was written")
    later_ds, later_data = make_object(generate_uid(), generate_uid())
    later = os.path.join(closed, "S2", "img.dcm")
    os.makedirs(os.path.dirname(later))
    with open(later, "wb") as f:
        f.write(later_data)
    objects["P3 later"] = (later_ds, later)
    check(wait_for(lambda: os.path.exists(stored("P3 later")), 60),
          "a file written into that folder once it was readable arrived")
    check(os.path.exists(stored("P3 later")) and same_object(stored("P3 later"), later, root),
          "it is stored as it was written")

    run({"command": 151})
    run({"command": 145})
    host.request("close", view=view)
    check(host.quit() == 0, "Carvelin ended cleanly")

checks.finish("a history import over an unreadable folder stays incomplete until the folder is read")
