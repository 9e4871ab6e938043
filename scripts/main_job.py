"""The system's main job on embedded defaults: Carvelin with an "UploadList" view over libStrandel.so,
the list's Storage SCP on a free local port, the local debug store as object store, and a local fake
of the work server for the operator's login and the study registrations. Prints how to send a study
and where its objects land, then the list's progress until stopped (Ctrl-C).

    main_job.py BUILD_DIR [--port N] [--run-folder DIR] [--for SECONDS]

The run folder (default BUILD_DIR/run) is the library's module folder and is kept between runs, so
a study interrupted by a stop is resumed by the next run."""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
from carvelin import Carvelin  # noqa: E402

# What the Storage SCP accepts: the SOP classes of dental X-ray and CBCT devices and the common
# other images, in every transfer syntax the library decodes.
STORAGE_CLASSES = {
    "1.2.840.10008.1.1": "Verification",
    "1.2.840.10008.5.1.4.1.1.1": "Computed Radiography Image Storage",
    "1.2.840.10008.5.1.4.1.1.1.1": "Digital X-Ray Image Storage - For Presentation",
    "1.2.840.10008.5.1.4.1.1.1.1.1": "Digital X-Ray Image Storage - For Processing",
    "1.2.840.10008.5.1.4.1.1.1.3": "Digital Intra-Oral X-Ray Image Storage - For Presentation",
    "1.2.840.10008.5.1.4.1.1.1.3.1": "Digital Intra-Oral X-Ray Image Storage - For Processing",
    "1.2.840.10008.5.1.4.1.1.2": "CT Image Storage",
    "1.2.840.10008.5.1.4.1.1.2.1": "Enhanced CT Image Storage",
    "1.2.840.10008.5.1.4.1.1.4": "MR Image Storage",
    "1.2.840.10008.5.1.4.1.1.7": "Secondary Capture Image Storage",
    "1.2.840.10008.5.1.4.1.1.7.2": "Multi-frame Grayscale Byte Secondary Capture Image Storage",
    "1.2.840.10008.5.1.4.1.1.7.3": "Multi-frame Grayscale Word Secondary Capture Image Storage",
    "1.2.840.10008.5.1.4.1.1.7.4": "Multi-frame True Color Secondary Capture Image Storage",
    "1.2.840.10008.5.1.4.1.1.13.1.2": "X-Ray 3D Craniofacial Image Storage",
}
TRANSFER_SYNTAXES = {
    "1.2.840.10008.1.2.1": "Explicit VR Little Endian",
    "1.2.840.10008.1.2": "Implicit VR Little Endian",
    "1.2.840.10008.1.2.2": "Explicit VR Big Endian",
    "1.2.840.10008.1.2.4.50": "JPEG Baseline",
    "1.2.840.10008.1.2.4.51": "JPEG Extended",
    "1.2.840.10008.1.2.4.57": "JPEG Lossless",
    "1.2.840.10008.1.2.4.70": "JPEG Lossless SV1",
    "1.2.840.10008.1.2.4.80": "JPEG-LS Lossless",
    "1.2.840.10008.1.2.4.81": "JPEG-LS Near-Lossless",
    "1.2.840.10008.1.2.4.90": "JPEG 2000 Lossless",
    "1.2.840.10008.1.2.4.91": "JPEG 2000",
    "1.2.840.10008.1.2.5": "RLE Lossless",
}
WORKLIST_CLASSES = {"1.2.840.10008.1.1": "Verification", "1.2.840.10008.5.1.4.31": "Modality Worklist Find"}


def ini_sections(sections):
    lines = []
    for name, entries in sections:
        lines.append("[%s]" % name)
        lines += ["%s=%s" % item for item in entries.items()]
    return "\n".join(lines) + "\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prepare(build, run, base):
    os.makedirs(os.path.join(run, "Config"), exist_ok=True)
    os.makedirs(os.path.join(run, "conf"), exist_ok=True)
    library = os.path.join(run, "libStrandel.so")
    shutil.copy(os.path.join(build, "lib", "libStrandel.so"), library)
    # The list's button images, which the build puts beside the library.
    icons = os.path.join(build, "lib", "icon")
    if os.path.isdir(icons):
        shutil.copytree(icons, os.path.join(run, "icon"), dirs_exist_ok=True)
    with open(os.path.join(run, "Config", "DcmConfig.ini"), "w") as f:
        f.write(ini_sections([("Dicom Store\\AbstractSyntax", STORAGE_CLASSES),
                              ("Dicom Store\\TransferSyntax", TRANSFER_SYNTAXES),
                              ("Dicom Worklist\\AbstractSyntax", WORKLIST_CLASSES),
                              ("Dicom Worklist\\TransferSyntax", TRANSFER_SYNTAXES)]))
    # Mode DEBUG: the cloud store is the local debug folder.
    with open(os.path.join(run, "conf", "server.ini"), "w") as f:
        f.write("[server]\nMode=DEBUG\nDistributionServer=%s/\n" % base)
    return library


def start_fake():
    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(ROOT, "tests", "fakes", "http_fake.py")],
                            stdout=subprocess.PIPE, text=True)
    base = "http://127.0.0.1:%s" % fake.stdout.readline().strip()

    def answer(path, body):
        data = json.dumps(body, ensure_ascii=False).encode()
        urllib.request.urlopen(urllib.request.Request(base + "/fake/answer" + path, data=data, method="POST"),
                               timeout=5).read()

    answer("/scan/checkmobile", {"code": 1, "list": {"userguid": "main-job-user", "username": "main job"}})
    answer("/scan/getbaseinfo", {"code": 1, "list": {"busidomain": base + "/", "sharedomain": ""}})
    return fake, base


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--run-folder")
    parser.add_argument("--for", dest="seconds", type=float, default=0, help="stop after this many seconds")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    run = os.path.abspath(args.run_folder or os.path.join(build, "run"))
    port = args.port or free_port()

    fake, base = start_fake()
    host = None
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    try:
        library = prepare(build, run, base)
        host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
        host.request("parent", id=0, x=0, y=0, width=800, height=400)
        host.request("parent", id=1, x=0, y=0, width=300, height=200)
        login = host.request("open", mode="Password", parent=1)["view"]
        host.request("execute", view=login, command={"command": 110, "username": "13800000000",
                                                     "password": "main-job", "auto": False})
        if host.wait_callback(lambda c: c["view"] == login and json.loads(c["text"]).get("command") == 309,
                              timeout=15) is None:
            print("main job: the login at the local work-server fake failed", file=sys.stderr)
            return 1
        host.request("close", view=login)
        view = host.request("open", mode="UploadList", parent=0)["view"]
        reply = host.request("execute", view=view,
                             command={"command": 129, "ip": "127.0.0.1", "port": str(port), "startup": True})["reply"]
        started = json.loads(reply) if reply and reply != "null" else {}
        if not started.get("state"):
            print("main job: the Storage SCP did not start: %s" % reply, file=sys.stderr)
            return 1
        print(started["message"])
        # The shared folder, as the host always offers one: the slices of received volumes go there.
        shared = os.path.join(run, "shared")
        host.request("execute", view=view, command={"command": 143, "path": shared, "startup": True})
        print("Send a study to it, e.g.:")
        print("  TCP_NODELAY=1 storescu -aec STORAGE_AE +sd 127.0.0.1 %d FOLDER_OR_FILES" % port)
        print("The uploaded objects land in %s/" % os.path.join(run, "debug"))
        print("Work-server fake: %s, host process %d" % (base, host.proc.pid))
        print("Stop with Ctrl-C; the list's messages follow.", flush=True)
        with host.lock:
            shown = len(host.callbacks)
        uploaded = -1
        until = time.monotonic() + args.seconds if args.seconds else None
        while not stopping and (until is None or time.monotonic() < until):
            time.sleep(0.2)
            with host.lock:
                fresh = host.callbacks[shown:]
                shown = len(host.callbacks)
            for item in fresh:
                if item["view"] == view:
                    print("list:", item["text"], flush=True)
            count = sum(len(files) for _, _, files in os.walk(os.path.join(run, "debug")))
            if count != uploaded:
                uploaded = count
                print("objects in the store: %d" % count, flush=True)
        return 0
    except KeyboardInterrupt:
        return 0
    finally:
        if host is not None:
            try:
                host.quit()
            except Exception:  # Carvelin already gone
                host.proc.kill()
        fake.kill()
        fake.wait()


if __name__ == "__main__":
    sys.exit(main())
