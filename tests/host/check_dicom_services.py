"""The upload list's Storage and Worklist SCP through Carvelin and libStrandel.so: the replies of
129-131 and 140-142, echoscu answered and reported (325), and findscu worklist queries after a
clinic login answered from the fake work server (started here once), from its triage list for an
account of type 4, and from a second fake as the mini PACS named by [server] "worklist"."""
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, free_port, library_paths, start_fake  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check
DCMTK = dict(os.environ, TCP_NODELAY="1")


def post(url, body):
    data = json.dumps(body, ensure_ascii=False).encode()
    urllib.request.urlopen(urllib.request.Request(url, data=data, method="POST"), timeout=5).read()


def requests(base, path):
    return json.loads(urllib.request.urlopen(base + "/fake/requests" + path, timeout=5).read())


work, base = start_fake()
pacs, pacs_base = start_fake()
try:
    with tempfile.TemporaryDirectory() as scratch:
        module = os.path.join(scratch, "module")
        os.makedirs(os.path.join(module, "conf"))
        os.makedirs(os.path.join(module, "Config"))
        with open(os.path.join(module, "conf", "server.ini"), "w") as ini:
            ini.write("[server]\nMode=CBCT\nDistributionServer=%s\nworklist=%s\n" % (base, pacs_base))
        with open(os.path.join(module, "Config", "DcmConfig.ini"), "w") as ini:
            ini.write("[Dicom Store\\AbstractSyntax]\n1.2.840.10008.1.1=Verification\n"
                      "1.2.840.10008.5.1.4.1.1.2=CT Image Storage\n"
                      "[Dicom Store\\TransferSyntax]\n1.2.840.10008.1.2.1=\n1.2.840.10008.1.2=\n"
                      "[Dicom Worklist\\AbstractSyntax]\n1.2.840.10008.1.1=Verification\n"
                      "1.2.840.10008.5.1.4.31=Modality Worklist\n"
                      "[Dicom Worklist\\TransferSyntax]\n1.2.840.10008.1.2.1=\n1.2.840.10008.1.2=\n"
                      "[Dicom Worklist\\Equipment]\nName=<Default>\n"
                      "[Dicom Worklist\\<Default>\\Update]\n0x00080005=ISO_IR 192\n"
                      "0x00100010=DB_PatientName\n0x00100020=DB_PatientID\n"
                      "0x00321064|0x00080100=DB_ModalityCode\n")
        lib_copy = os.path.join(module, "libStrandel.so")
        shutil.copy(library, lib_copy)
        host = Carvelin(os.path.join(bin_dir, "Carvelin"), lib_copy)
        host.request("parent", id=0, x=0, y=0, width=500, height=300)
        host.request("parent", id=1, x=0, y=0, width=300, height=200)
        view = host.request("open", mode="UploadList", parent=0)["view"]

        def run(command):
            reply = host.request("execute", view=view, command=command)["reply"]
            return json.loads(reply) if reply else None

        storage_port, worklist_port = free_port(), free_port()
        reply = run({"command": 129, "ip": "127.0.0.1", "port": str(storage_port), "startup": True})
        names = list(reply)
        check(names[:4] == ["port", "size", "0", "index"] and reply["port"] == str(storage_port) and
              reply["0"] == "127.0.0.1" and reply["index"] == 0, "129 lists the addresses: %r" % reply)
        check(names[-3:] == ["state", "startup", "message"] and reply["state"] is True and
              reply["message"] == "DICOM Storage SCP (127.0.0.1 : %d) 服务已启动，等待接收中..." % storage_port,
              "129 starts the Storage SCP: %r" % reply)
        check(all(str(i) in reply for i in range(reply["size"])), "one member per address: %r" % reply)
        reply = run({"command": 129, "ip": "127.0.0.1", "port": "0", "startup": False})
        check(reply["state"] is True and "message" not in reply and reply["port"] == "6789", "129 without startup: %r" % reply)
        reply = run({"command": 140, "ip": "", "port": "x", "startup": False})
        check(reply["port"] == "7890" and reply["index"] == 0, "140 defaults: %r" % reply)
        reply = run({"command": 129, "ip": "192.0.2.7", "port": "104", "startup": False})
        check(reply["state"] is False and reply["index"] == 0 and
              reply["message"] == "当前主机地址发生变化，之前配置的IP:192.0.2.7\u3000已经无效！", "address gone: %r" % reply)
        check(run({"command": 130, "ip": "127.0.0.1", "port": free_port()}) is None, "130 while running: null")
        reply = run({"command": 140, "ip": "127.0.0.1", "port": str(storage_port), "startup": True, "Modality": 2})
        check(reply["state"] is False and reply["message"] == "服务启动失败，端口号设置重复", "140 on the storage port: %r" % reply)

        echo = subprocess.run(["echoscu", "-aec", "STORAGE_AE", "127.0.0.1", str(storage_port)], env=DCMTK,
                              capture_output=True, text=True)
        check(echo.returncode == 0, "echoscu: %s" % echo.stderr)
        item = host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 325)
        check(item is not None and json.loads(item["text"])["message"] ==
              "收到Echo(127.0.0.1 : %d)验证消息，成功应答！" % storage_port, "325: %r" % (item,))
        for _ in range(2):
            check(run({"command": 131}) == {"message": "Storge 服务已停止！"}, "131 replies also when stopped")

        reply = run({"command": 141, "ip": "127.0.0.1", "port": worklist_port, "Modality": 2})
        check(reply["state"] is True, "141 starts the Worklist SCP: %r" % reply)

        def login(accounttype):
            post(base + "/fake/answer/saastool/login", {"code": 1, "list": {"clinicid": "c1", "clinicname": "东门诊所",
                                                                            "doctorid": "d1", "accounttype": accounttype}})
            # The view of an earlier login may have had the same id: only this login's answer counts.
            seen = host.mark()
            password = host.request("open", mode="Password", parent=1)["view"]
            host.request("execute", view=password, command={"command": 122, "doctorname": "李医生", "dentalid": "D-5",
                                                            "password": "pw", "auto": False})
            item = host.wait_callback(lambda c: c["view"] == password and json.loads(c["text"]).get("command") == 309,
                                      timeout=15, since=seen)
            check(item is not None, "clinic login (type %d)" % accounttype)
            host.request("close", view=password)

        def find(out, *keys):
            os.makedirs(out)
            args = ["findscu", "-W", "-X", "-od", out, "-aec", "WORKLIST_AE", "127.0.0.1", str(worklist_port)]
            for key in keys:
                args += ["-k", key]
            done = subprocess.run(args, env=DCMTK, capture_output=True, text=True)
            check(done.returncode == 0, "findscu: %s" % done.stderr)
            ids = []
            for name in sorted(os.listdir(out)):
                dump = subprocess.run(["dcmdump", "+P", "PatientID", os.path.join(out, name)], capture_output=True, text=True)
                ids.append(dump.stdout.split("[")[1].split("]")[0] if "[" in dump.stdout else "")
            return ids

        for fake_base in (base, pacs_base):
            post(fake_base + "/fake/reset", {})
        post(base + "/fake/answer/saastool/worklist", {"code": 1, "list": [
            {"StudyUIDFromStudyPart": "1.2.1", "PatientID": "A", "ModalityCode": "PX"},
            {"StudyUIDFromStudyPart": "1.2.1", "PatientID": "A", "ModalityCode": "CT"},
            {"StudyUIDFromStudyPart": "1.2.2", "PatientID": "B", "ModalityCode": "DX"}]})
        login(4)
        ids = find(os.path.join(scratch, "q1"), "PatientName=", "PatientID=", "AccessionNumber=",
                   "ScheduledProcedureStepSequence[0].Modality=CT", "RequestedProcedureCodeSequence[0].CodeValue=")
        check(ids == ["B", "A"], "two responses, B first: %r" % ids)
        codes = subprocess.run(["dcmdump", "+P", "0032,1064", "+P", "CodeValue", os.path.join(scratch, "q1", "rsp0002.dcm")],
                               capture_output=True, text=True).stdout
        check("[PX]" in codes and "[CT]" in codes, "A with both codes: %r" % codes)
        item = host.wait_callback(lambda c: json.loads(c["text"]).get("command") == 331)
        check(item is not None and json.loads(item["text"]) == {
            "command": 331, "type": "confirmation", "message": "收到设备查询请求(127.0.0.1)，处理中... CharacterSet: ISO_IR 192"},
            "331: %r" % (item,))
        asked = requests(base, "/saastool/worklist")
        today = datetime.date.today()
        check(len(asked) == 1 and asked[0]["studyDateTimeBegin"] == today.isoformat() and
              asked[0]["studyDateTimeEnd"] == (today + datetime.timedelta(days=1)).isoformat() and
              asked[0]["Modality"] == "CT,OT" and asked[0]["clinicId"] == "c1", "the clinic's worklist asked: %r" % asked)
        triage = requests(base, "/third/thirdpatienttriagelist")
        check(len(triage) == 1 and triage[0]["SaasClinicId"] == "c1", "type 4 asks the work server's triage list: %r" % triage)
        check(requests(pacs_base, "/third/thirdpatienttriagelist") == [], "not the mini PACS")

        login(1)
        find(os.path.join(scratch, "q2"), "PatientID=P*")
        pacs_asked = requests(pacs_base, "/third/thirdpatienttriagelist")
        check(len(pacs_asked) == 1 and pacs_asked[0]["PatientID"] == "P" and "userGuid" in pacs_asked[0],
              "the mini PACS gets the triage search: %r" % pacs_asked)
        check(len(requests(base, "/third/thirdpatienttriagelist")) == 1, "the work server's triage list not again")

        check(run({"command": 142}) == {"message": "Worklist 服务已停止！"}, "142 stops the Worklist SCP")
        check(host.quit() == 0, "Carvelin ended cleanly")
finally:
    for fake in (work, pacs):
        fake.kill()
        fake.wait()

checks.finish("DICOM services through Carvelin ok")
