"""The shared-folder listener as the host sees it: an "UploadList" view opened by Carvelin over
libStrandel.so in a scratch module folder, listening (143/144) to a scratch shared folder into which
this script drops objects made by pydicom from its own test files. Waits are shortened by
STRANDEL_TIME_SCALE, which the library reads once per process.

Usage: check_shared_folder.py normal|third"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, library_paths, wait_for  # noqa: E402
from listed_objects import drop, make_object, same_object, stored_name  # noqa: E402

from pydicom.uid import generate_uid  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check
SCALE = float(os.environ["STRANDEL_TIME_SCALE"])
SETTLE = 3.0 / SCALE
DELAY = 30.0 / SCALE


def ini_items(path, section):
    """The (key, value) pairs of a section of the list's INI files (UTF-16 with a byte-order mark,
    or narrow text), in their order."""
    raw = open(path, "rb").read()
    text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("gb18030")
    current, items = None, []
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            current = line[1:-1]
        elif current == section and "=" in line:
            items.append(tuple(line.split("=", 1)))
    return items


def ini_value(path, section, key):
    """A value of the list's INI files; None when the key is missing."""
    return next((v for k, v in ini_items(path, section) if k == key), None)


class Session:
    def __init__(self, root, settings=None):
        self.module = os.path.join(root, "module")
        self.shared = os.path.join(root, "shared")
        os.makedirs(os.path.join(self.module, "Settings"))
        for name, text in (settings or {}).items():
            with open(os.path.join(self.module, "Settings", name), "w", encoding="utf-8") as f:
                f.write(text)
        shutil.copy(library, os.path.join(self.module, "libStrandel.so"))
        self.host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(self.module, "libStrandel.so"))
        self.host.request("parent", id=0, x=0, y=0, width=500, height=300)
        self.view = self.host.request("open", mode="UploadList", parent=0)["view"]
        check(self.view, "UploadList view opened")
        self.queue = os.path.join(self.module, "tempfile")
        self.dicom = os.path.join(self.queue, "dicom")

    def run(self, command):
        return self.host.request("execute", view=self.view, command=command)["reply"]

    def announcements(self):
        """The studies announced so far (326 after a new list entry)."""
        return [c for c in self.host.callbacks
                if json.loads(c["text"]).get("command") == 326 and "收到新检查数据" in json.loads(c["text"])["message"]]

    def wait_announcements(self, count, timeout):
        began = time.monotonic()
        ok = wait_for(lambda: len(self.announcements()) >= count, timeout)
        return ok, time.monotonic() - began

    def entries_of(self, study):
        """The list's entries for the study, as its saved table (datalist.ini) names them. A study
        announced again (a later object reopened it after its quiet time, which a loaded machine can
        bring about) is still one entry."""
        path = os.path.join(self.queue, "datalist.ini")
        return sum(v == study for _, v in ini_items(path, "list")) if os.path.exists(path) else 0

    def stored(self):
        """The stored objects; a compressed copy on its way in ("<name>.~<12 hex digits>.tmp") is not one."""
        names = os.listdir(self.dicom) if os.path.isdir(self.dicom) else []
        return sorted(n for n in names if not re.search(r"\.~[0-9a-f]{12}\.tmp$", n))

    def log(self):
        logs = glob.glob(os.path.join(self.module, "Logs", "*.log"))
        return subprocess.run([os.path.join(bin_dir, "logdecode")] + logs, capture_output=True, text=True).stdout

    def close(self):
        self.run({"command": 145})
        self.host.request("close", view=self.view)
        check(self.host.quit() == 0, "Carvelin ended cleanly")


def normal(root):
    s = Session(root)
    reply = json.loads(s.run({"command": 143, "startup": True, "path": s.shared}))
    check(reply.get("state") is True, "143 started: %r" % reply)

    # 20 objects of one study in sub-folders: one entry, announced after the settle time.
    study, series = generate_uid(), generate_uid()
    objects = [make_object(study, series) for _ in range(20)]
    dropped_at = time.monotonic()
    for i, (ds, data) in enumerate(objects):
        drop(os.path.join(s.shared, "sub%d" % (i % 2), "deep" if i % 3 else "", "%02d.dcm" % i), data)
    ok, _ = s.wait_announcements(1, 10)
    announced_after = time.monotonic() - dropped_at
    check(ok, "20 files announced")
    check(announced_after > SETTLE, "announced after the settle time: %.2f s" % announced_after)
    check(wait_for(lambda: len(s.stored()) == 20, 10), "20 objects stored: %r" % s.stored())
    check(s.stored() == sorted(stored_name(ds) for ds, _ in objects), "stored under their received names")
    check(s.entries_of(study) == 1, "one entry for the study: %d" % s.entries_of(study))
    record = os.path.join(s.queue, study + "_data.ini")
    check(os.path.exists(record) and ini_value(record, "info", "UploadMode") == "2", "the job's UploadMode is 2")
    gone = wait_for(lambda: not os.listdir(s.shared), DELAY + 10)
    removed_after = time.monotonic() - dropped_at
    check(gone, "sources and their sub-folders removed: %r" % os.listdir(s.shared))
    check(removed_after > DELAY, "removed after the deletion delay: %.2f s" % removed_after)

    # A large object written in slow chunks is read only once it is complete. The premise is that
    # no pause between two chunks reaches the settle time; a busy machine can stall the writer
    # longer than that, and then the listener is right to take the file as complete: such a round
    # proves nothing and is written again with a new object.
    big_checked = False
    for attempt in range(5):
        ds, data = make_object(generate_uid(), generate_uid(), rows=3872)
        reference = os.path.join(root, "big_reference.dcm")
        drop(reference, data)
        big = os.path.join(s.shared, "big%d" % attempt, "big.dcm")
        os.makedirs(os.path.dirname(big))
        chunk = 1 << 20
        longest_pause, last = 0.0, time.monotonic()
        with open(big, "wb") as f:
            for at in range(0, len(data), chunk):
                f.write(data[at:at + chunk])
                f.flush()
                now = time.monotonic()
                longest_pause, last = max(longest_pause, now - last), now
                time.sleep(SETTLE / 6)
        if longest_pause > SETTLE / 2:
            print("the writer stalled %.2f s between two chunks: round written again" % longest_pause)
            wait_for(lambda: not os.path.exists(big), DELAY + 10)
            continue
        check(wait_for(lambda: any(stored_name(ds) == n for n in s.stored()), 20), "the large object stored")
        copy = os.path.join(s.dicom, stored_name(ds))
        check(os.path.exists(copy) and same_object(copy, reference, root), "the stored copy reads as the source")
        big_checked = True
        break
    check(big_checked, "a large object written without a stall of the writer")
    announced = len(s.announcements())

    # Not DICOM: never announced, removed all the same. A store that fails leaves its source. (A
    # text shorter than a preamble could be an object's start: it would wait as a cut one does.)
    drop(os.path.join(s.shared, "notes", "readme.txt"), b"not an object\n" * 20)
    blocked_ds, blocked = make_object(generate_uid(), generate_uid())
    os.makedirs(os.path.join(s.dicom, stored_name(blocked_ds)))  # a folder where the file should go
    drop(os.path.join(s.shared, "blocked", "x.dcm"), blocked)
    check(wait_for(lambda: not os.path.exists(os.path.join(s.shared, "notes", "readme.txt")), DELAY + 10),
          "the text file removed")
    time.sleep(2 * SETTLE)
    check(len(s.announcements()) == announced, "nothing else announced: %d" % (len(s.announcements()) - announced))
    check(os.path.exists(os.path.join(s.shared, "blocked", "x.dcm")), "the unstored source stays")

    # 144 while listening keeps the running listener; with 10 open entries nothing is taken in.
    check(s.run({"command": 144, "path": s.shared}) == "null", "144 while listening -> null")
    s.run({"command": 132})  # no uploads from here on: entries stay open
    # The host's table has no internal numbers: a 3510 from the host lists nothing.
    check(s.run({"command": 3510, "StudyUID": generate_uid(), "SeriesUID": "1.2", "SopUID": generate_uid(),
                 "file": os.path.join(root, "none.dcm"), "UploadMode": 1}) == "null", "3510 from the host -> null")
    time.sleep(1)
    check(len(s.announcements()) == announced, "nothing listed from the host's 3510: %d" % (len(s.announcements()) - announced))
    # Studies arriving through the listener fill the list until ten entries are open.
    for n in range(10):
        _, data = make_object(generate_uid(), generate_uid())
        drop(os.path.join(s.shared, "open%d.dcm" % n), data)
    check(wait_for(lambda: "待处理任务超10个，等待中...." in s.log(), DELAY + 10), "ten open entries stop the intake")
    before = s.log().count("待处理任务超10个，等待中....")
    wait_ds, wait_data = make_object(generate_uid(), generate_uid())
    drop(os.path.join(s.shared, "waiting.dcm"), wait_data)
    time.sleep(2)
    slow = s.log().count("待处理任务超10个，等待中....") - before
    # Counts of ticks depend on the machine's speed (a late timer catches up): the slow ticks are
    # there, and the fast mode ticks many times more often.
    check(slow >= 1, "the slow ticks log their wait: %d in 2 s" % slow)
    check(not os.path.exists(os.path.join(s.dicom, stored_name(wait_ds))), "nothing taken in")
    s.run({"command": 145})
    reply = json.loads(s.run({"command": 144, "path": s.shared}))
    check(reply.get("state") is True and "startup" not in reply, "144 started the fast mode: %r" % reply)
    before = s.log().count("待处理任务超10个，等待中....")
    time.sleep(1)
    fast = s.log().count("待处理任务超10个，等待中....") - before
    check(fast > slow, "fast ticks: %d log lines in 1 s against %d in 2 s" % (fast, slow))
    check(os.path.exists(os.path.join(s.shared, "waiting.dcm")), "still nothing taken in")
    s.close()


def third(root):
    shared = os.path.join(root, "shared")
    old_study = generate_uid()
    ds, data = make_object(old_study, generate_uid())
    drop(os.path.join(shared, "old", "a.dcm"), data)
    s = Session(root, {"Orvanta_Carvelin.json": '{"factoryname":"三星"}', "thirdDir.ini": "[dir]\n"})
    reply = json.loads(s.run({"command": 144, "path": s.shared}))
    check(reply.get("state") is True, "144 started: %r" % reply)
    ini = os.path.join(s.module, "Settings", "thirdDir.ini")
    check(ini_value(ini, "dir", os.path.join(shared, "old")) is not None, "the folder present at the start is recorded")

    study, series = generate_uid(), generate_uid()
    made = time.time()
    objects = [make_object(study, series) for _ in range(3)]
    drop(os.path.join(shared, "new", "1.dcm"), objects[0][1])
    loose_ds, loose = make_object(generate_uid(), generate_uid())
    drop(os.path.join(shared, "loose.dcm"), loose)
    check(s.wait_announcements(1, 10)[0], "the new folder's first file announced")
    time.sleep(SETTLE)
    drop(os.path.join(shared, "new", "sub", "2.dcm"), objects[1][1])
    drop(os.path.join(shared, "new", "3.dcm"), objects[2][1])
    check(wait_for(lambda: len(s.stored()) == 3, 10), "the new folder's files stored one by one: %r" % s.stored())
    check(sorted(s.stored()) == sorted(stored_name(d) for d, _ in objects), "only the new folder's files")
    record = os.path.join(s.queue, study + "_data.ini")
    check(os.path.exists(record) and ini_value(record, "info", "UploadMode") == "0", "the job's UploadMode is 0")
    check(os.path.exists(os.path.join(shared, "new", "1.dcm")), "third mode leaves the files")
    check(os.path.exists(os.path.join(shared, "loose.dcm")), "a loose file is ignored")
    quiet = 300.0 / SCALE
    recorded = wait_for(lambda: ini_value(ini, "dir", os.path.join(shared, "new")) is not None, quiet + 10)
    check(recorded, "the quiet folder recorded")
    if recorded:
        stamp = time.mktime(time.strptime(ini_value(ini, "dir", os.path.join(shared, "new")), "%Y-%m-%d %H:%M:%S"))
        check(abs(stamp - made) < 5, "recorded with its creation time")
    check(s.entries_of(study) == 1, "one entry only: %d" % s.entries_of(study))
    s.close()


with tempfile.TemporaryDirectory() as root:
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    {"normal": normal, "third": third}[sys.argv[1]](root)

checks.finish("shared-folder %s mode checks passed" % sys.argv[1])
