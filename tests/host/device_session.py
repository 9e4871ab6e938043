"""The device import as the host sees it, for the device import checks: an "UploadList" view opened
by Carvelin over libStrandel.so in a scratch module folder, with Faldmere beside it watching a
scratch export folder (in file mode for the vendor Vatech unless told otherwise), whose DICOM files
the monitor copies into the shared folder, where the listener takes them in. Objects are made by pydicom from its own test
files."""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, library_paths, running, wait_for, watches  # noqa: E402
from listed_objects import make_object, same_object, stored_name  # noqa: E402
import small_disk  # noqa: E402

from pydicom.uid import generate_uid  # noqa: E402

bin_dir, library = library_paths()
# What the view says while the task folder's disk is full.
TASK_DISK_NOTICE = "磁盘空间不足，设备影像暂不能导入，空间释放后自动继续"
# The watcher's allowance for coarse file times: a look back from a moment reaches this far.
STAMP_SLACK = 5


class Arrivals:
    """The files renamed into (or written whole in) the shared folder, by name."""

    def __init__(self, folder):
        self.process = subprocess.Popen(["inotifywait", "-m", "-e", "moved_to", "--format", "%f", folder],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.counts = {}
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._wait_ready, daemon=True).start()
        self.ready.wait(30)

    def _read(self):
        for line in self.process.stdout:
            name = line.strip()
            if not name.endswith(".tmp"):
                self.counts[name] = self.counts.get(name, 0) + 1

    def _wait_ready(self):
        for line in self.process.stderr:
            if "Watches established" in line:
                self.ready.set()

    def stop(self):
        self.process.kill()
        self.process.wait()


class Session:
    def __init__(self, root, check, mode="File", device="Vatech"):
        """mode: the watcher's ("File", else folder mode); device: the vendor the import is started for."""
        self.root = root
        self.check = check
        self.device = device
        self.module = os.path.join(root, "module")
        self.shared = os.path.join(root, "shared")
        self.export = os.path.join(root, "export")
        for folder in (os.path.join(self.module, "Settings"), self.shared, self.export):
            os.makedirs(folder)
        with open(os.path.join(self.module, "Settings", "Orvanta_Carvelin.json"), "w") as f:
            json.dump({"ListenDevice_Path": self.export, "ListenDevice_Mode": mode}, f)
        shutil.copy(library, os.path.join(self.module, "libStrandel.so"))
        self.faldmere = os.path.join(self.module, "Faldmere")
        shutil.copy(os.path.join(bin_dir, "Faldmere"), self.faldmere)
        self.dicom = os.path.join(self.module, "tempfile", "dicom")
        self.arrivals = Arrivals(self.shared)
        self.open_host()

    def open_host(self):
        """Carvelin on the module folder, its view open and the listener started."""
        self.host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(self.module, "libStrandel.so"))
        self.host.request("parent", id=0, x=0, y=0, width=500, height=300)
        self.view = self.host.request("open", mode="UploadList", parent=0)["view"]
        self.check(self.view, "UploadList view opened")
        reply = json.loads(self.run({"command": 143, "startup": True, "path": self.shared}))
        self.check(reply.get("state") is True, "143 started: %r" % reply)

    def run(self, command):
        return self.host.request("execute", view=self.view, command=command, timeout=30)["reply"]

    def start(self):
        reply = json.loads(self.run({"command": 149, "startup": True, "path": self.export, "device": self.device,
                                     "history": False}))
        self.check(reply.get("state") is True, "149 started: %r" % reply)
        ready = wait_for(lambda: any(watches(pid, self.export) for pid in running(self.faldmere)), 30)
        self.check(ready, "the watcher watches the export folder")

    def stop(self):
        self.check(self.run({"command": 151}) == '{"message":"影像同步已停止！"}', "151 stopped the device import")

    def log(self):
        logs = glob.glob(os.path.join(self.module, "Logs", "*.log"))
        return subprocess.run([os.path.join(bin_dir, "logdecode")] + logs, capture_output=True, text=True).stdout

    def stored(self):
        return set(os.listdir(self.dicom)) if os.path.isdir(self.dicom) else set()

    def expect_taken_once(self, objects, paths, what):
        """Every object stored, and its file (one of paths) copied into the shared folder once."""
        wanted = {stored_name(ds) for ds, _ in objects}
        arrived = wait_for(lambda: wanted <= self.stored(), 90)
        self.check(arrived, "%s: %d of %d objects taken in" % (what, len(wanted & self.stored()), len(wanted)))
        # The monitor names a copy after the file's folder and its own name.
        copies = [os.path.basename(os.path.dirname(p)) + os.path.basename(p) for p in paths]
        other = sorted((name, self.arrivals.counts.get(name, 0)) for name in copies if self.arrivals.counts.get(name, 0) != 1)
        self.check(not other, "%s: every file copied into the shared folder once; %d not (name, copies): %r"
              % (what, len(other), other[:5]))

    def expect_stored_as_written(self, objects, paths, what):
        """Every object stored is the one its file (one of paths) held."""
        differing = [path for (ds, _), path in zip(objects, paths)
                     if not same_object(os.path.join(self.dicom, stored_name(ds)), path, self.root)]
        self.check(not differing, "%s: every object stored as it was written; %d not: %r"
                   % (what, len(differing), differing[:3]))

    def mount_task_disk(self, options="size=4m,mode=0700"):
        """The task folder on a small tmpfs of its own (before the import starts); its path, or None
        (said why) when it cannot be mounted."""
        folder = os.path.join(self.module, "tempfile", "task")
        return folder if small_disk.mount_tmpfs(folder, options, "a full task disk") else None

    def texts(self):
        """The texts the view draws now."""
        return [t["text"] for t in self.host.request("snapshot", view=self.view).get("texts") or []]

    def quit_host(self):
        """The clinic closes the program, the device import still on: the view is closed and the
        host quits."""
        self.host.request("close", view=self.view)
        self.check(self.host.quit() == 0, "Carvelin ended cleanly")

    def close(self):
        self.stop()
        self.run({"command": 145})
        self.host.request("close", view=self.view)
        self.check(self.host.quit() == 0, "Carvelin ended cleanly")
        self.arrivals.stop()
        for pid in running(self.faldmere):
            os.kill(pid, signal.SIGKILL)


def write_objects(objects, folder):
    """Writes the objects into folder; their paths."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for i, (_, data) in enumerate(objects):
        paths.append(os.path.join(folder, "img%04d.dcm" % i))
        with open(paths[-1], "wb") as f:
            f.write(data)
    return paths


def study(count):
    study_uid, series_uid = generate_uid(), generate_uid()
    return [make_object(study_uid, series_uid) for _ in range(count)]
