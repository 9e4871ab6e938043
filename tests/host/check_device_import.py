"""The device import and the shared folder as the host sees them: an "UploadList" view opened by
Carvelin over libStrandel.so in a scratch module folder with Faldmere beside it.

- Two files that are no DICOM at all dropped into the shared folder: each is kept, byte for byte,
  in the error folder, and both leave the shared folder.
- A Vatech export folder whose History.ini an earlier version wrote: a folder key for P7 and the
  import complete, while of P7's two scans the one sorting first was never extracted. A history
  import started with 149 brings both scans in (the other for the second time), and records each.
- Beside them, a study folder whose files sort on both sides of a series folder: every file is
  imported by that history import, as it was written.
- A damaged archive written while the import runs: refused once (one record, a refused row the
  list keeps), not read again; written anew whole, it is imported.

Waits are shortened by STRANDEL_TIME_SCALE, which the library reads once per process."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, library_paths, wait_for  # noqa: E402
from listed_objects import same_object  # noqa: E402

import pydicom  # noqa: E402
import pydicom.data  # noqa: E402
from pydicom.uid import generate_uid  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check
MR_SMALL = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "MR_small.dcm")


def scan_bytes():
    """pydicom's MR_small as an object of a study of its own: its SOP Instance UID and its bytes."""
    ds = pydicom.dcmread(MR_SMALL)
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    path = tempfile.mktemp(suffix=".dcm")
    ds.save_as(path, write_like_original=False)
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return ds.SOPInstanceUID, data


def damaged_archive(path, data):
    """A stored archive of the object whose bytes were changed after packing: its checksum fails."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("slice.dcm", data)
    with open(path, "rb") as f:
        raw = bytearray(f.read())
    raw[raw.index(data[-64:]) + 10] ^= 0xFF
    with open(path, "wb") as f:
        f.write(raw)


def history_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-16")


with tempfile.TemporaryDirectory() as root:
    module = os.path.join(root, "module")
    shared = os.path.join(root, "shared")
    export = os.path.join(root, "export")
    settings = os.path.join(module, "Settings")
    for folder in (settings, shared, os.path.join(export, "P7")):
        os.makedirs(folder)
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    shutil.copy(library, os.path.join(module, "libStrandel.so"))
    shutil.copy(os.path.join(bin_dir, "Faldmere"), os.path.join(module, "Faldmere"))
    with open(os.path.join(settings, "Orvanta_Carvelin.json"), "w", encoding="utf-8") as f:
        f.write('{"ListenDevice_Path":"%s","ListenDevice_Mode":"File"}' % export)

    # Two scans of patient P7; an earlier version keyed the folder and extracted B.ct only.
    scans = {}
    for name in ("A", "B"):
        sop, data = scan_bytes()
        scans[name] = sop
        with zipfile.ZipFile(os.path.join(export, "P7", name + ".ct"), "w") as archive:
            archive.writestr("slice.dcm", data)
    # A study folder whose files sort on both sides of a series folder.
    beside = {}
    for relative in ("P9/S1/a.dcm", "P9/S1/b/x.dcm", "P9/S1/c.dcm"):
        sop, data = scan_bytes()
        beside[sop] = os.path.join(export, relative)
        os.makedirs(os.path.dirname(beside[sop]), exist_ok=True)
        with open(beside[sop], "wb") as f:
            f.write(data)
    history = os.path.join(settings, "History.ini")
    with open(history, "wb") as f:
        f.write("[Vatech]\r\nP7=1\r\nsize=1\r\nsuccess=TRUE\r\n".encode("utf-16"))
    later = time.time() + 3600  # written after both scans were in place
    os.utime(history, (later, later))

    host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(module, "libStrandel.so"))
    host.request("parent", id=0, x=0, y=0, width=500, height=300)
    view = host.request("open", mode="UploadList", parent=0)["view"]
    check(view, "UploadList view opened")

    def run(command):
        return host.request("execute", view=view, command=command)["reply"]

    def stored():
        return [os.path.basename(p) for p in glob.glob(os.path.join(module, "tempfile", "**", "dicom", "*.dcm"),
                                                        recursive=True)]

    def kept():
        found = []
        for path in glob.glob(os.path.join(module, "tempfile", "**", "error", "*"), recursive=True):
            with open(path, "rb") as f:
                found.append(f.read())
        return sorted(found)

    check('"state":true' in run({"command": 143, "startup": True, "path": shared}), "143 started the listener")

    junk = [b"\x01junk one, no DICOM at all" * 20, b"\x02junk two" * 50]
    with open(os.path.join(shared, "junk1.dcm"), "wb") as f:
        f.write(junk[0])
    with open(os.path.join(shared, "junk2"), "wb") as f:
        f.write(junk[1])
    check(wait_for(lambda: kept() == sorted(junk), 60), "both junk files kept whole: %d kept" % len(kept()))
    check(wait_for(lambda: not os.listdir(shared), 60), "both junk files left the shared folder: %r" % os.listdir(shared))

    reply = run({"command": 149, "startup": True, "path": export, "device": "Vatech", "history": True})
    check('"state":true' in reply, "149 started the device import: %r" % reply)
    arrived = lambda: all(any(name.startswith(sop) for name in stored()) for sop in scans.values())  # noqa: E731
    check(wait_for(arrived, 120), "both scans imported: %r" % stored())
    # The walk records B.ct once the uploads of A.ct's slices are done; both scans may be stored
    # before that (the watcher started with the import also reports what changed just before).
    check(wait_for(lambda: "success=TRUE" in history_text(history) and "./P7/A.ct=" in history_text(history), 60),
          "each scan recorded and the import complete: %r" % history_text(history))
    check(wait_for(lambda: "./P7/B.ct=" in history_text(history), 60), "B.ct recorded: %r" % history_text(history))
    def stored_path(sop):
        found = glob.glob(os.path.join(module, "tempfile", "**", "dicom", sop + ".*.dcm"), recursive=True)
        return found[0] if found else None

    for sop, source in beside.items():
        check(wait_for(lambda: stored_path(sop), 60), "%s imported" % source)
        check(stored_path(sop) and same_object(stored_path(sop), source, root), "%s stored as it was written" % source)

    def log():
        logs = glob.glob(os.path.join(module, "Logs", "*.log"))
        return subprocess.run([os.path.join(bin_dir, "logdecode")] + logs, capture_output=True, text=True).stdout

    def list_text():
        texts = []
        for path in glob.glob(os.path.join(module, "tempfile", "**", "datalist.ini"), recursive=True):
            with open(path, "rb") as f:
                raw = f.read()
            texts.append(raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("gb18030"))
        return "".join(texts)

    late_sop, late = scan_bytes()
    os.makedirs(os.path.join(export, "P8"))
    damaged = os.path.join(export, "P8", "C.ct")
    damaged_archive(damaged, late)
    check(wait_for(lambda: "压缩包已损坏" in list_text() and "C.ct" in list_text(), 60),
          "the damaged archive's refused row is kept in the list")
    time.sleep(3)  # many ticks of the device monitor
    check(log().count("the archive is damaged at") == 1, "the damaged archive read once: %d records"
          % log().count("the archive is damaged at"))
    whole = os.path.join(root, "whole.ct")
    with zipfile.ZipFile(whole, "w") as archive:
        archive.writestr("slice.dcm", late)
    shutil.copy(whole, damaged)
    check(wait_for(lambda: any(name.startswith(late_sop) for name in stored()), 60),
          "the archive written anew whole is imported: %r" % stored())

    run({"command": 151})
    run({"command": 145})
    host.request("close", view=view)
    check(host.quit() == 0, "Carvelin ended cleanly")

checks.finish("device import: junk files kept apart, every scan of an earlier History.ini imported")
