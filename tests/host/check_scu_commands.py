"""The upload list as a DICOM client, through Carvelin over libStrandel.so: the echo (136) against
storescp and against a closed port; the storage forwarder (137, 138, 139) sending what lands in the
transfer folder (objects written with pydicom), and an object storescu sent to our Storage SCP, to
one of two storescp, a new node taking effect at the next pass, with or without a stop; the worklist SCU (133, 134, 135) behind our Worklist SCP, queried with findscu and
answered from wlmscpfs, with its 330 notices; a table of device queries (wildcards, modality, open and
closed ranges, Chinese names) answered through it equal to wlmscpfs answering them directly, again
and for two devices at once; servers that cannot be asked (a closed port, a silent server held past
the limit, one answering no DICOM, wlmscpfs refusing the AE title) failing the query with a 330 that
names the cause; a study scheduled with a CT and a pano step answered once with both steps' codes;
and a 135 while a query is held up by a wlmscpfs that sleeps during the find, which must not pull the
SCU from under it (run on a sanitizer build to see that nothing is freed under the query). Peers
start once per run and are stopped by their ids."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pydicom

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "Strandel"))
from carvelin import Carvelin, Checks, free_port, library_paths, wait_for  # noqa: E402
from forward_objects import CT_IMAGE, DX_IMAGE, image  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check
DCMTK = dict(os.environ, TCP_NODELAY="1")
DCM_CONFIG = ("[Dicom Store\\AbstractSyntax]\n1.2.840.10008.1.1=Verification\n"
              "1.2.840.10008.5.1.4.1.1.2=CT Image Storage\n1.2.840.10008.5.1.4.1.1.1.1=DX\n"
              "[Dicom Store\\TransferSyntax]\n1.2.840.10008.1.2.1=\n1.2.840.10008.1.2=\n"
              "[Dicom Worklist\\AbstractSyntax]\n1.2.840.10008.1.1=Verification\n"
              "1.2.840.10008.5.1.4.31=Modality Worklist\n"
              "[Dicom Worklist\\TransferSyntax]\n1.2.840.10008.1.2.1=\n1.2.840.10008.1.2=\n"
              # The answers carry the worklist server's patient and study, not the device's keys.
              "[Dicom Worklist\\Equipment]\nName=<Default>\n"
              "[Dicom Worklist\\<Default>\\Update]\n0x00100020=DB_PatientID\n0x0020000D=DB_StudyInstanceUID\n"
              # The scheduled steps' codes of a study, one code item each.
              "0x00321064|0x00080100=DB_ModalityCode\n")
WORKLIST_ITEM = """(0008,0005) CS [ISO_IR 100]
(0008,0050) SH [%(accession)s]
(0010,0010) PN [Doe^John]
(0010,0020) LO [%(patient)s]
(0010,0030) DA [19900101]
(0010,0040) CS [M]
(0020,000d) UI [%(study)s]
(0032,1060) LO [Dental pano]
(0040,0100) SQ (Sequence with explicit length #=1)
  (fffe,e000) na (Item with explicit length #=6)
    (0008,0060) CS [DX]
    (0040,0001) AE [SCANNER1]
    (0040,0002) DA [20240305]
    (0040,0003) TM [093000]
    (0040,0007) LO [Dental pano]
    (0040,0009) SH [%(step)s]
  (fffe,e00d) na (ItemDelimitationItem for re-encoding)
(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)
(0040,1001) SH [RP1]
"""


def wait_listening(port, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


class Listener:
    """A TCP server on a free loopback port that reads what comes and answers each connection with
    the bytes given once (garbage for a DICOM requestor), or never (a silent server); it holds every
    connection open until closed."""

    def __init__(self, answer=None):
        self.answer, self.connections = answer, []
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(8)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            self.connections.append(connection)
            threading.Thread(target=self._serve, args=(connection,), daemon=True).start()

    def _serve(self, connection):
        try:
            if connection.recv(65536) and self.answer:
                connection.sendall(self.answer)
            while connection.recv(65536):
                pass
        except OSError:
            pass

    def close(self):
        self.server.close()
        for connection in self.connections:
            connection.close()


class Peers:
    """DCMTK servers of this run, each stopped by its own process id."""

    def __init__(self, scratch):
        self.scratch = scratch
        self.procs = []

    def start(self, name, args, port):
        log = open(os.path.join(self.scratch, name + ".log"), "w")
        proc = subprocess.Popen(args + [str(port)], env=DCMTK, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(proc)
        if not wait_listening(port):
            raise RuntimeError("%s did not start" % name)
        return port

    def stop(self):
        for proc in self.procs:
            proc.kill()
            proc.wait()


# The clinic's own cases, in the folder of the called AE title "CASES": name, patient id, modality,
# scheduled date, character set.
CASES = [("WANG^WEI", "W1", "CT", "20261201", "ISO_IR 100"),
         ("LIWANG^NA", "L1", "DX", "20261203", "ISO_IR 100"),
         ("ZHAO^LEI", "Z1", "CT", "20261205", "ISO_IR 100"),
         ("王^小明", "C1", "CT", "20261130", "ISO_IR 192"),
         ("王^喆", "C2", "PX", "20261202", "ISO_IR 192")]
# Device queries (findscu keys beside the return keys) asked through the product and directly.
STEP = "(0040,0100)[0]."
QUERIES = [("name with a wildcard", ["PatientName=WANG*"]),
           ("modality", [STEP + "Modality=CT"]),
           ("open range", [STEP + "ScheduledProcedureStepStartDate=20261201-"]),
           ("range open at its start", [STEP + "ScheduledProcedureStepStartDate=-20261202"]),
           ("closed range", [STEP + "ScheduledProcedureStepStartDate=20261201-20261203"]),
           ("single day", [STEP + "ScheduledProcedureStepStartDate=20261205"]),
           ("Chinese name with a wildcard", ["SpecificCharacterSet=ISO_IR 192", "PatientName=王*"]),
           ("Chinese name exactly", ["SpecificCharacterSet=ISO_IR 192", "PatientName=王^喆"]),
           ("every case", [])]


def add_cases(db):
    folder = os.path.join(db, "CASES")
    os.makedirs(folder)
    open(os.path.join(folder, "lockfile"), "w").close()
    for n, (name, patient, modality, date, charset) in enumerate(CASES):
        dump = os.path.join(os.path.dirname(db), "case%d.dump" % n)
        item = (WORKLIST_ITEM % dict(accession="ACC-%s" % patient, patient=patient, study="1.2.826.0.1.3680043.2.1143.2%d" % n,
                                     step="C%d" % n))
        item = (item.replace("[ISO_IR 100]", "[%s]" % charset).replace("[Doe^John]", "[%s]" % name)
                .replace("[DX]", "[%s]" % modality).replace("[20240305]", "[%s]" % date))
        with open(dump, "w", encoding="utf-8") as out:
            out.write(item)
        subprocess.run(["dump2dcm", "+te", dump, os.path.join(folder, "case%d.wl" % n)], check=True)


# A study scheduled with a CT step and a pano step, in the folder of the called AE title "STEPS".
STEPS_STUDY = "1.2.826.0.1.3680043.2.1143.31"


def add_steps(db):
    folder = os.path.join(db, "STEPS")
    os.makedirs(folder)
    open(os.path.join(folder, "lockfile"), "w").close()
    for name, modality in (("ct", "CT"), ("pano", "PX")):
        dump = os.path.join(os.path.dirname(db), "steps-%s.dump" % name)
        item = WORKLIST_ITEM % dict(accession="ACC-STEPS", patient="STEPS1", study=STEPS_STUDY, step="S-" + modality)
        with open(dump, "w") as out:
            out.write(item.replace("[DX]", "[%s]" % modality))
        subprocess.run(["dump2dcm", "+te", dump, os.path.join(folder, name + ".wl")], check=True)


def worklist_db(scratch):
    db = os.path.join(scratch, "db", "OV")  # wlmscpfs serves the called AE title of its folder
    os.makedirs(db)
    open(os.path.join(db, "lockfile"), "w").close()
    for name, fields in (("step1", dict(patient="PID001", accession="ACC001", study="1.2.826.0.1.3680043.2.1143.11", step="S1")),
                         ("step2", dict(patient="PID001", accession="ACC001", study="1.2.826.0.1.3680043.2.1143.11", step="S2")),
                         ("other", dict(patient="PID002", accession="ACC002", study="1.2.826.0.1.3680043.2.1143.12", step="S3"))):
        dump = os.path.join(scratch, name + ".dump")
        with open(dump, "w") as out:
            out.write(WORKLIST_ITEM % fields)
        subprocess.run(["dump2dcm", "+te", dump, os.path.join(db, name + ".wl")], check=True)
    add_cases(os.path.dirname(db))
    add_steps(os.path.dirname(db))
    return os.path.dirname(db)


def scratch_module(scratch):
    module = os.path.join(scratch, "module")
    os.makedirs(os.path.join(module, "conf"))
    os.makedirs(os.path.join(module, "Config"))
    # Work server and object storage on a loopback port where nothing listens.
    with open(os.path.join(module, "conf", "server.ini"), "w") as ini:
        ini.write("[server]\nMode=CBCT\nDistributionServer=http://127.0.0.1:%d\n" % free_port())
    with open(os.path.join(module, "Config", "DcmConfig.ini"), "w") as ini:
        ini.write(DCM_CONFIG)
    lib_copy = os.path.join(module, "libStrandel.so")
    shutil.copy(library, lib_copy)
    return lib_copy


def received(folder, sop):
    return any(sop in name for name in os.listdir(folder))


def forward(scratch, module, modality, folders):
    """Puts one object into the transfer folder (complete before it gets its name); the storescp
    folders that received it once the forwarder has dealt with it."""
    transfer = os.path.join(module, "tempfile", "transfer")
    os.makedirs(transfer, exist_ok=True)
    partial = os.path.join(transfer, "object.part")
    sop = image(partial, modality, CT_IMAGE if modality == "CT" else DX_IMAGE)["sop"]
    os.rename(partial, os.path.join(transfer, sop + ".dcm"))
    # The forwarder deletes the file once it is stored (storescp has written it by then) or skipped.
    wait_for(lambda: not os.path.exists(os.path.join(transfer, sop + ".dcm")), timeout=10)
    return [f for f in folders if received(f, sop)]


def query(scratch, name, port, keys, aec="WORKLIST_AE"):
    """findscu -W with the keys (a 30 s DIMSE time-out, as devices wait); the patient ids of the
    answers, sorted, and the final status's text."""
    out = os.path.join(scratch, name)
    os.makedirs(out)
    args = ["findscu", "-v", "-W", "-X", "-od", out, "-to", "30", "-td", "30", "-aec", aec, "127.0.0.1", str(port)]
    for key in keys:
        args += ["-k", key]
    done = subprocess.run(args, env=DCMTK, capture_output=True, text=True, encoding="utf-8", errors="replace")
    check(done.returncode == 0, "findscu %s: %s" % (name, done.stderr))
    ids = []
    for answer in os.listdir(out):
        dump = subprocess.run(["dcmdump", "+P", "PatientID", os.path.join(out, answer)], capture_output=True, text=True)
        ids.append(dump.stdout.split("[")[1].split("]")[0] if "[" in dump.stdout else "")
    final = [line for line in (done.stdout + done.stderr).splitlines() if "Received Final Find Response" in line]
    return sorted(ids), final[-1] if final else "no final response"


def find(scratch, name, worklist_port):
    """findscu -W for PID001 against our Worklist SCP; the patient ids of the answers."""
    return query(scratch, name, worklist_port, ["PatientID=PID001", "PatientName=", "AccessionNumber="])[0]


RETURN_KEYS = ["PatientID=", "StudyInstanceUID=", "PatientName=", STEP + "Modality=", STEP + "ScheduledProcedureStepStartDate="]


def worklist_server_queries(scratch, worklist_port, wlm_port, run, host):
    """Device queries answered through the product's worklist SCU equal wlmscpfs answering them
    directly, as often as they are asked; a server that cannot be asked is a failure to the device
    and a 330 error naming it."""
    run({"command": 133, "startup": True, "port": str(wlm_port), "AE": "CASES"})
    for n, (what, keys) in enumerate(QUERIES):
        direct = query(scratch, "direct%d" % n, wlm_port, RETURN_KEYS + keys, aec="CASES")
        through = query(scratch, "through%d" % n, worklist_port, RETURN_KEYS + keys)
        check(direct[0] != [], "%s: wlmscpfs has cases for it" % what)
        check(through == direct, "%s: through the product %r, directly %r" % (what, through, direct))
    # The same query again, and two devices at once: each is offered every case it matches.
    keys = RETURN_KEYS + [STEP + "Modality=CT"]
    direct = query(scratch, "direct-again", wlm_port, keys, aec="CASES")[0]
    check(query(scratch, "cases-again", worklist_port, keys)[0] == direct, "the same query again gets the same cases")
    both = {}
    devices = [threading.Thread(target=lambda d=d: both.update({d: query(scratch, "device-%s" % d, worklist_port, keys)[0]}))
               for d in ("cbct", "pano")]
    for device in devices:
        device.start()
    for device in devices:
        device.join(60)
    check(both == {"cbct": direct, "pano": direct}, "two devices at once each get every case: %r" % both)

    # A worklist server that cannot be asked: no "no patients", a failure, and the host is told which
    # and why, in words the clinic can act on.
    silent, garbage = Listener(), Listener(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
    try:
        refusals = [("a closed port", free_port(), "CASES", "连接被拒绝（该端口没有服务在运行）", 0),
                    # The device's answer is due within 20 s: the server gets half of it.
                    ("a silent server", silent.port, "CASES", "10 秒内无应答", 9),
                    ("a server answering no DICOM", garbage.port, "CASES", "应答不是 DICOM", 0),
                    ("wlmscpfs refusing the AE title", wlm_port, "NOSUCH", "AE Title 被拒绝（对方不认识被叫 AE Title \"NOSUCH\"）", 0)]
        for n, (what, port, aet, cause, held) in enumerate(refusals):
            run({"command": 133, "startup": True, "port": str(port), "AE": aet})
            started = time.monotonic()
            ids, final = query(scratch, "refused%d" % n, worklist_port, RETURN_KEYS)
            took = time.monotonic() - started
            check(ids == [] and "(Failed: UnableToProcess)" in final, "%s: the query failed: %r %r" % (what, ids, final))
            check(took >= held, "%s: the query waited %.1f s for the server" % (what, took))
            named = "Worklist 服务器(%s@127.0.0.1:%d)" % (aet, port)
            item = host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 330 and named in c["text"],
                                      timeout=10)
            text = json.loads(item["text"]) if item else {}
            check(text == {"command": 330, "type": "error",
                           "message": "获取患者信息失败（%s：无法查询：%s），请确认服务是否正常！" % (named, cause)},
                  "%s: 330 names the server and the cause: %r" % (what, text))
    finally:
        silent.close()
        garbage.close()
    run({"command": 135})


def joined_steps(scratch, worklist_port, wlm_port, run):
    """A study scheduled with a CT and a pano step reaches a device that asks without a modality as
    one answer carrying both steps' codes, as the work server's steps of a study are joined."""
    run({"command": 133, "startup": True, "port": str(wlm_port), "AE": "STEPS"})
    out = os.path.join(scratch, "steps")
    os.makedirs(out)
    args = ["findscu", "-W", "-X", "-od", out, "-to", "30", "-td", "30", "-aec", "WORKLIST_AE", "127.0.0.1",
            str(worklist_port), "-k", "PatientID=STEPS1", "-k", "StudyInstanceUID=", "-k", STEP + "Modality=",
            "-k", "(0032,1064)[0].CodeValue="]
    done = subprocess.run(args, env=DCMTK, capture_output=True, text=True)
    check(done.returncode == 0, "findscu steps: %s" % done.stderr)
    answers = [pydicom.dcmread(os.path.join(out, name), force=True) for name in sorted(os.listdir(out))]
    check(len(answers) == 1, "the study's steps give one answer: %d" % len(answers))
    if answers:
        answer = answers[0]
        codes = sorted(str(item.CodeValue) for item in answer.get("RequestedProcedureCodeSequence", []))
        check(str(answer.StudyInstanceUID) == STEPS_STUDY and codes == ["CT", "PX"],
              "the answer carries both steps' codes: %s %r" % (answer.get("StudyInstanceUID"), codes))
    run({"command": 135})


def main(scratch, peers):
    storescp_port = peers.start("storescp", ["storescp", "-aet", "OV", "--ignore"], free_port())
    db = worklist_db(scratch)
    wlm_port = peers.start("wlmscpfs", ["wlmscpfs", "-dfp", db, "-csk"], free_port())
    slow_port = peers.start("wlmscpfs-slow", ["wlmscpfs", "-v", "-dfp", db, "-csk", "--sleep-during", "3"], free_port())

    nodes = []
    for name in ("node-a", "node-b"):
        folder = os.path.join(scratch, name)
        os.makedirs(folder)
        nodes.append((peers.start(name, ["storescp", "-aet", "OV", "-od", folder, "-fe", ".dcm"], free_port()), folder))
    (port_a, folder_a), (port_b, folder_b) = nodes

    lib_copy = scratch_module(scratch)
    module = os.path.dirname(lib_copy)
    host = Carvelin(os.path.join(bin_dir, "Carvelin"), lib_copy)
    host.request("parent", id=0, x=0, y=0, width=500, height=300)
    view = host.request("open", mode="UploadList", parent=0)["view"]

    def run(command):
        reply = host.request("execute", view=view, command=command, timeout=70)["reply"]
        return json.loads(reply) if reply else None

    # Echo.
    reply = run({"command": 136, "ip": "127.0.0.1", "port": str(storescp_port), "AE": "OV", "ClientAE": "DESK"})
    check(reply == {"type": "confirmation", "state": True,
                    "message": "DICOM Echo SCU (127.0.0.1 : %d) 通信成功！" % storescp_port}, "136 against storescp: %r" % reply)
    closed = free_port()
    reply = run({"command": 136, "ip": "127.0.0.1", "port": str(closed)})
    check(reply == {"type": "error", "state": False,
                    "message": "通信失败，请确认参数配置是否正确或者服务器是否运行正常? (127.0.0.1 : %d)" % closed},
          "136 against a closed port: %r" % reply)
    reply = run({"command": 136, "port": "abc"})
    check(reply is not None and reply["message"].endswith(("(127.0.0.1 : 5555)", "(127.0.0.1 : 5555) 通信成功！")),
          "136 with a port that is no number: %r" % reply)

    # The storage forwarder.
    reply = run({"command": 137, "startup": False, "port": "0", "CTCallBack": True})
    check(reply == {"startup": False, "ip": "127.0.0.1", "port": 5555, "AE": "OV", "ClientAE": "Orvanta"},
          "137 without startup: %r" % reply)
    reply = run({"command": 137, "startup": True, "port": str(port_a), "CTCallBack": True, "2DCallBack": False})
    check(list(reply.items()) == [
        ("startup", True), ("type", "confirmation"),
        ("message", "DICOM Storage SCU (127.0.0.1 : %d) 转发已启动，等待处理中...." % port_a),
        ("ip", "127.0.0.1"), ("port", port_a), ("AE", "OV"), ("ClientAE", "Orvanta")], "137: %r" % reply)
    both = [folder_a, folder_b]
    check(forward(scratch, module, "CT", both) == [folder_a], "a CT goes to the first node")
    check(forward(scratch, module, "DX", both) == [], "a 2-D image is not forwarded without 2DCallBack")
    # A new node given while forwarding runs is taken at the next pass, without a stop.
    reply = run({"command": 137, "startup": True, "port": str(port_b), "CTCallBack": True, "2DCallBack": True})
    check(reply["port"] == port_b and reply["message"].endswith("(127.0.0.1 : %d) 转发已启动，等待处理中...." % port_b),
          "137 with the second node: %r" % reply)
    check(forward(scratch, module, "DX", both) == [folder_b], "the running forwarder takes the new node")
    check(run({"command": 139}) == {"message": "DICOM Storage SCU 转发已停止！"}, "139")
    time.sleep(1)  # the forwarder goes idle within its 50 ms poll once no file is being sent
    reply = run({"command": 138, "port": str(port_a), "CTCallBack": True})
    check(reply == {"type": "confirmation", "state": True, "startup": True,
                    "message": "DICOM Storage SCU (127.0.0.1 : %d) 转发已启动，等待处理中..." % port_a}, "138: %r" % reply)
    check(forward(scratch, module, "CT", both) == [folder_a], "after a stop the node of the start is taken")

    # A device's object received by our Storage SCP is forwarded too.
    storage_port = free_port()
    reply = run({"command": 130, "ip": "127.0.0.1", "port": storage_port})
    check(reply is not None and reply.get("state") is True, "130 starts the Storage SCP: %r" % reply)
    run({"command": 138, "port": str(port_b), "2DCallBack": True})
    device_object = os.path.join(scratch, "device.dcm")
    sop = image(device_object, "DX", DX_IMAGE)["sop"]
    sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(storage_port), device_object], env=DCMTK,
                          capture_output=True, text=True)
    check(sent.returncode == 0, "storescu: %s" % sent.stderr)
    check(wait_for(lambda: received(folder_b, sop), timeout=10), "the received object reached the node")
    run({"command": 139})
    run({"command": 131})

    # The worklist SCU behind our Worklist SCP (no login: only the SCU answers).
    worklist_port = free_port()
    reply = run({"command": 141, "ip": "127.0.0.1", "port": worklist_port, "Modality": 0})
    check(reply is not None and reply.get("state") is True, "141 starts the Worklist SCP: %r" % reply)
    check(find(scratch, "none", worklist_port) == [], "no SCU, no login: no answer")
    reply = run({"command": 133, "startup": True, "port": str(wlm_port)})
    check(list(reply.items()) == [
        ("startup", True), ("type", "confirmation"),
        ("message", "DICOM Worklist SCU (127.0.0.1 : %d) 转发已启动，等待处理中..." % wlm_port),
        ("ip", "127.0.0.1"), ("port", wlm_port), ("AE", "OV"), ("ClientAE", "Orvanta")], "133: %r" % reply)
    check(find(scratch, "first", worklist_port) == ["PID001"], "the query is answered from wlmscpfs")
    item = host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 330)
    check(item is not None and json.loads(item["text"]) == {
        "command": 330, "message": "收到患者信息(1)，处理中...", "type": "confirmation"}, "330: %r" % (item,))
    # Every query is offered the studies it matches, also those offered before; 134 replaces the SCU.
    check(find(scratch, "again", worklist_port) == ["PID001"], "a study returned before is offered again")
    reply = run({"command": 134, "port": str(wlm_port)})
    check(reply == {"type": "confirmation", "state": True, "startup": True,
                    "message": "DICOM Worklist SCU (127.0.0.1 : %d) 转发已启动，等待处理中..." % wlm_port}, "134: %r" % reply)
    check(find(scratch, "replaced", worklist_port) == ["PID001"], "134 replaced the SCU")
    for _ in range(2):
        check(run({"command": 135}) == {"message": "DICOM Worklist SCU 转发已停止！"}, "135 replies also without an SCU")
    check(find(scratch, "removed", worklist_port) == [], "135 removed the SCU")

    # 135 while a query waits on a slow worklist server: the query still ends with the SCU's answer.
    run({"command": 133, "startup": True, "port": str(slow_port)})
    held = {}
    query = threading.Thread(target=lambda: held.update(ids=find(scratch, "held", worklist_port)))
    started = time.monotonic()
    query.start()
    slow_log = os.path.join(scratch, "wlmscpfs-slow.log")
    check(wait_for(lambda: "C-FIND RQ" in open(slow_log).read(), timeout=10), "the SCU's query reached the slow server")
    check(run({"command": 135}) == {"message": "DICOM Worklist SCU 转发已停止！"}, "135 during the held query")
    run({"command": 134, "port": str(wlm_port)})
    run({"command": 135})
    query.join(30)
    check(time.monotonic() - started >= 3, "the query was held up by the slow server")
    check(held.get("ids") == ["PID001"], "the held query ended through its SCU: %r" % held)

    worklist_server_queries(scratch, worklist_port, wlm_port, run, host)
    joined_steps(scratch, worklist_port, wlm_port, run)
    check(host.quit() == 0, "Carvelin ended cleanly")


with tempfile.TemporaryDirectory() as scratch:
    peers = Peers(scratch)
    try:
        main(scratch, peers)
    finally:
        peers.stop()
checks.finish("SCU commands through Carvelin ok")
