"""The system's main job on embedded defaults: Carvelin with an "UploadList" view over libStrandel.so,
the list's Storage SCP and Worklist SCP on free local ports, an object store (the one the run folder's
conf/server.ini names: the local debug store unless a run chose another), and a local fake of the work server for the operator's login, the
clinic's worklist cases and the study registrations. Prints how to send a study, how to query the
worklist and where the objects land, then the list's progress until stopped (Ctrl-C).

    main_job.py BUILD_DIR [--port N] [--worklist-port N] [--run-folder DIR] [--for SECONDS]
                [--store debug|s3|oss [--endpoint URL --bucket NAME]] [--account clinic|mobile]

The operator logs in as a clinic's doctor (the worklist answers a clinic's cases); --account mobile
logs in with a mobile number instead, whose studies the work server registers under "/cbct/".

The run folder (default BUILD_DIR/run) is the library's module folder and is kept between runs, so
a study interrupted by a stop is resumed by the next run. Its "conf/server.ini" is written on the
first run; later runs change only the work server's address in it (the fake's port is new each
time), Mode (which the login sets to CBCT) and, when --store is given, the store's keys, so a file
the user edited keeps the rest. An
S3 or OSS store takes its access key and secret from the environment (STRANDEL_STORE_KEY_ID,
STRANDEL_STORE_SECRET), never from the command line."""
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

from store_settings import StoreSettings, count_stored, deciphered, enciphered, server_ini_values, update_server_ini

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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
    "1.2.840.10008.5.1.4.1.1.12.1": "X-Ray Angiographic Image Storage",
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
# Which response element takes which field of the work server's cases, in UTF-8.
WORKLIST_FIELDS = {
    "0x00080005": "ISO_IR 192",
    "0x00100010": "DB_PatientName",
    "0x00100020": "DB_PatientID",
    "0x00100040": "DB_PatientSex",
    "0x00080050": "DB_AccessionNumber",
    "0x0020000D": "DB_StudyInstanceUID",
    "0x00321064|0x00080100": "DB_ModalityCode",
    "0x00400100|0x00080060": "DB_Modality",
}
# The clinic's cases of today on the work-server fake.
WORKLIST_CASES = [
    {"StudyUIDFromStudyPart": "1.2.826.0.1.3680043.10.1.1", "PatientName": "王^小明", "PatientID": "P1001",
     "PatientSex": "M", "AccessionNumber": "A20261", "ModalityCode": "CT", "Modality": "CT"},
    {"StudyUIDFromStudyPart": "1.2.826.0.1.3680043.10.1.2", "PatientName": "Li^Na", "PatientID": "P1002",
     "PatientSex": "F", "AccessionNumber": "A20262", "ModalityCode": "DX", "Modality": "DX"},
]
CLINIC_LOGIN = {"clinicid": "main-job-clinic", "clinicname": "main job clinic", "doctorid": "main-job-doctor",
                "accounttype": 1}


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


def prepare(build, run, base, store):
    os.makedirs(os.path.join(run, "Config"), exist_ok=True)
    os.makedirs(os.path.join(run, "conf"), exist_ok=True)
    library = os.path.join(run, "libStrandel.so")
    shutil.copy(os.path.join(build, "lib", "libStrandel.so"), library)
    # The S3 backend loads its access library from the module folder.
    tarnwell = os.path.join(build, "lib", "libTarnwell.so")
    if os.path.isfile(tarnwell):
        shutil.copy(tarnwell, os.path.join(run, "libTarnwell.so"))
    # The list's button images, which the build puts beside the library.
    icons = os.path.join(build, "lib", "icon")
    if os.path.isdir(icons):
        shutil.copytree(icons, os.path.join(run, "icon"), dirs_exist_ok=True)
    with open(os.path.join(run, "Config", "DcmConfig.ini"), "w") as f:
        f.write(ini_sections([("Dicom Store\\AbstractSyntax", STORAGE_CLASSES),
                              ("Dicom Store\\TransferSyntax", TRANSFER_SYNTAXES),
                              ("Dicom Worklist\\AbstractSyntax", WORKLIST_CLASSES),
                              ("Dicom Worklist\\TransferSyntax", TRANSFER_SYNTAXES),
                              ("Dicom Worklist\\Equipment", {"Name": "<Default>"}),
                              ("Dicom Worklist\\<Default>\\Update", WORKLIST_FIELDS)]))
    su_tool = os.path.join(build, "bin", "su_tool")
    update_server_ini(os.path.join(run, "conf", "server.ini"), base + "/", store,
                      encipher=lambda text: enciphered(su_tool, text))
    return library


def store_place(run, settings):
    if settings.get("Mode", "OV").upper() == "DEBUG":
        return os.path.join(run, "debug") + "/"
    return "the bucket %s at %s (%s)" % (settings.get("OSSBucketCT", ""), settings.get("OSSPublic", ""),
                                         settings.get("OSSType", "") or "OSS")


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
    answer("/saastool/login", {"code": 1, "list": CLINIC_LOGIN})
    answer("/saastool/worklist", {"code": 1, "list": WORKLIST_CASES})
    return fake, base


def open_list(host, run, port, worklist_port=None, account="clinic"):
    """Logs in at the work server (the fake; as a clinic's doctor or with a mobile number) and opens
    the upload list in the host, with its Storage SCP on the port, its Worklist SCP on worklist_port
    when given, and the shared folder in the run folder; the view, the Storage SCP's start reply and
    the index of the first of the host's callbacks that can be the list's (the view's handle may be
    the closed login view's again). Raises RuntimeError when the login or an SCP fails."""
    host.request("parent", id=0, x=0, y=0, width=800, height=400)
    host.request("parent", id=1, x=0, y=0, width=300, height=200)
    login = host.request("open", mode="Password", parent=1)["view"]
    if account == "clinic":
        host.request("execute", view=login, command={"command": 122, "doctorname": "main job", "dentalid": "main-job",
                                                     "password": "main-job", "auto": False})
    else:
        host.request("execute", view=login, command={"command": 110, "username": "13800000000",
                                                     "password": "main-job", "auto": False})
    if host.wait_callback(lambda c: c["view"] == login and json.loads(c["text"]).get("command") == 309,
                          timeout=15) is None:
        raise RuntimeError("the login at the local work-server fake failed")
    host.request("close", view=login)
    with host.lock:
        first = len(host.callbacks)
    view = host.request("open", mode="UploadList", parent=0)["view"]
    reply = host.request("execute", view=view,
                         command={"command": 129, "ip": "127.0.0.1", "port": str(port), "startup": True})["reply"]
    started = json.loads(reply) if reply and reply != "null" else {}
    if not started.get("state"):
        raise RuntimeError("the Storage SCP did not start: %s" % reply)
    if worklist_port:
        reply = host.request("execute", view=view, command={"command": 141, "ip": "127.0.0.1", "port": worklist_port,
                                                            "Modality": 2})["reply"]
        if not (json.loads(reply) if reply and reply != "null" else {}).get("state"):
            raise RuntimeError("the Worklist SCP did not start: %s" % reply)
    # The shared folder, as the host always offers one: the slices of received volumes go there.
    host.request("execute", view=view, command={"command": 143, "path": os.path.join(run, "shared"), "startup": True})
    return view, started, first


def main():
    parser = argparse.ArgumentParser(
        description="Runs the stand-in host with an upload list, its Storage and Worklist SCP, an object store and "
                    "a local fake of the work server, then prints the list's progress until Ctrl-C.",
        epilog="The keys of an S3 or OSS store come from STRANDEL_STORE_KEY_ID and STRANDEL_STORE_SECRET, never "
               "from the command line; they are kept enciphered in the run folder's conf/server.ini.")
    parser.add_argument("build", help="the build folder that holds bin/Carvelin and lib/libStrandel.so")
    parser.add_argument("--port", type=int, default=0,
                        help="the Storage SCP's port (AE title STORAGE_AE; default: a free local port)")
    parser.add_argument("--worklist-port", type=int, default=0,
                        help="the Worklist SCP's port (AE title WORKLIST_AE; default: a free local port)")
    parser.add_argument("--account", choices=["clinic", "mobile"], default="clinic",
                        help="how the operator logs in (default: as a clinic's doctor; a mobile number's "
                             "worklist answers nothing)")
    parser.add_argument("--run-folder",
                        help="the library's module folder, kept between runs so a stopped upload resumes "
                             "(default: BUILD/run)")
    parser.add_argument("--for", dest="seconds", type=float, default=0,
                        help="stop after this many seconds (default: run until Ctrl-C)")
    parser.add_argument("--store", choices=["debug", "s3", "oss"],
                        help="the object store, kept in conf/server.ini for later runs (default: the store "
                             "conf/server.ini names: debug on the first run, the S3 or OSS store of an earlier "
                             "--store s3|oss run after one)")
    parser.add_argument("--endpoint", help="the S3 or OSS endpoint URL")
    parser.add_argument("--bucket", help="the S3 or OSS bucket")
    args = parser.parse_args()
    try:
        store = StoreSettings.from_args(args.store, args.endpoint, args.bucket, os.environ)
    except ValueError as e:
        parser.error(str(e))
    build = os.path.abspath(args.build)
    run = os.path.abspath(args.run_folder or os.path.join(build, "run"))
    port = args.port or free_port()
    worklist_port = args.worklist_port or free_port()
    while worklist_port == port:
        worklist_port = free_port()

    fake, base = start_fake()
    host = None
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    try:
        library = prepare(build, run, base, store)
        settings = server_ini_values(os.path.join(run, "conf", "server.ini"))
        su_tool = os.path.join(build, "bin", "su_tool")
        host = Carvelin(os.path.join(build, "bin", "Carvelin"), library)
        try:
            view, started, shown = open_list(host, run, port, worklist_port, args.account)
        except RuntimeError as e:
            print("main job: %s" % e, file=sys.stderr)
            return 1
        print(started["message"])
        print("Send a study to it, e.g.:")
        # -R offers the class and transfer syntax of each file sent, so every class the SCP accepts
        # (an X-Ray 3D volume among them) goes, in the syntax it was written in.
        print("  TCP_NODELAY=1 storescu -R -aec STORAGE_AE +sd 127.0.0.1 %d FOLDER_OR_FILES" % port)
        print("  (compressed files: add the option of their syntax, e.g. -xs JPEG lossless, -xt JPEG-LS, -xv JPEG 2000,")
        print("  -xr RLE; or send with dcmsend, which offers each file's own syntax)")
        print("Query the worklist (the clinic's cases on the work-server fake), e.g.:")
        print("  TCP_NODELAY=1 findscu -W -aec WORKLIST_AE -k PatientName= -k PatientID= -k AccessionNumber= "
              "-k 'ScheduledProcedureStepSequence[0].Modality=' 127.0.0.1 %d" % worklist_port)
        print("The uploaded objects land in %s" % store_place(run, settings))
        # The library's logs are scrambled on disk: say where they are and what reads them.
        print("The library's logs are in %s; read one with: %s FILE" % (os.path.join(run, "Logs") + "/",
                                                                        os.path.join(build, "bin", "logdecode")))
        print("Work-server fake: %s, host process %d" % (base, host.proc.pid))
        # Every message of the list follows, those it sent while the lines above were printed too (the
        # reload's count of open jobs among them, which no later message repeats while nothing changes).
        print("Stop with Ctrl-C; the list's messages follow.", flush=True)
        uploaded = -1
        # A remote store is listed every few seconds, the debug folder at each look.
        remote = settings.get("Mode", "OV").upper() != "DEBUG"
        next_count = 0.0
        until = time.monotonic() + args.seconds if args.seconds else None
        while not stopping and (until is None or time.monotonic() < until):
            time.sleep(0.2)
            with host.lock:
                fresh = host.callbacks[shown:]
                shown = len(host.callbacks)
            for item in fresh:
                if item["view"] == view:
                    print("list:", item["text"], flush=True)
            if time.monotonic() < next_count:
                continue
            next_count = time.monotonic() + (3 if remote else 0)
            count = count_stored(run, settings, os.environ, decipher=lambda value: deciphered(su_tool, value))
            if count is not None and count != uploaded:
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
