"""Logins through Carvelin and libStrandel.so against the fake work server (started here once): a
password login from a "Password" view answers 309 and stores the work-server address, a refusal
answers 310 with the server's text (and, where the server gives none, answered 503 or a page that
is no answer, or left out the user's id, with a text that says so), a clinic login answers 309 in
clinic mode, and a "QRCode" view shows the image the fake serves (zbarimg reads the view's snapshot
back to the encoded text) until an unbound scan ends the login with 310; a QR code fetch and a
scan's polling answered 503 end with a 310 that says so. The decoded log holds neither the password nor a request's
enciphered query."""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, library_paths, start_fake, wait_for  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check
PASSWORD = "Pw-7d1c9e"

fake, base = start_fake()
try:
    def fake_post(what, body):
        data = body if isinstance(body, bytes) else json.dumps(body, ensure_ascii=False).encode()
        urllib.request.urlopen(urllib.request.Request(base + what, data=data, method="POST"), timeout=5).read()

    def requests(path):
        return json.loads(urllib.request.urlopen(base + "/fake/requests" + path, timeout=5).read())

    with tempfile.TemporaryDirectory() as scratch:
        module = os.path.join(scratch, "module")
        os.makedirs(os.path.join(module, "conf"))
        with open(os.path.join(module, "conf", "server.ini"), "w") as ini:
            ini.write("[server]\nMode=CBCT\nDistributionServer=%s\n" % base)
        lib_copy = os.path.join(module, "libStrandel.so")
        shutil.copy(library, lib_copy)
        text = "login-scan 91c4"
        png = os.path.join(scratch, "qr.png")
        subprocess.run(["qrencode", "-s", "6", "-o", png, text], check=True)
        with open(png, "rb") as f:
            fake_post("/fake/file/qr.png", f.read())
        fake_post("/fake/answer/scan/getwxqr", {"code": 1, "list": {"url": base + "/fake/file/qr.png", "scanid": "s-1"}})
        fake_post("/fake/answer/scan/scannerevent", {"code": 1, "list": {}})
        fake_post("/fake/answer/scan/checkmobile", {"code": 1, "list": {"userguid": "g-1", "username": "张医生"}})
        fake_post("/fake/answer/scan/getbaseinfo", {"code": 1, "list": {"busidomain": base + "/", "sharedomain": ""}})

        host = Carvelin(os.path.join(bin_dir, "Carvelin"), lib_copy)
        host.request("parent", id=0, x=0, y=0, width=300, height=200)
        host.request("parent", id=1, x=0, y=0, width=300, height=200)
        view = host.request("open", mode="Password", parent=0)["view"]

        def login(command, seen):
            host.request("execute", view=view, command=command)
            item = host.wait_callback(lambda c: c["view"] == view and c not in seen and
                                      json.loads(c["text"]).get("command") in (309, 310), timeout=15)
            check(item is not None, "answer to %r" % (command,))
            if item is None:
                return {}
            seen.append(item)
            return json.loads(item["text"])

        seen = []
        answer = login({"command": 110, "username": "13800000000", "password": PASSWORD, "auto": False}, seen)
        check(answer == {"command": 309, "message": "登入成功", "name": "张医生", "username": "13800000000",
                         "DeviceType": "V2.3.20.0"}, "password login: %r" % answer)
        check([r["username"] for r in requests("/scan/checkmobile")] == ["13800000000"], "one checkmobile request")
        check(requests("/scan/getbaseinfo")[-1].get("userguid") == "g-1", "base info asked for the account")
        with open(os.path.join(module, "conf", "server.ini"), "rb") as f:
            ini = f.read()
        ini = ini.decode("utf-16") if ini[:2] in (b"\xff\xfe", b"\xfe\xff") else ini.decode("utf-8")
        check("DistributionServer=%s/" % base in ini, "work address stored: %r" % ini)

        fake_post("/fake/answer/scan/checkmobile", {"code": 0, "info": "密码错误"})
        answer = login({"command": 110, "username": "13800000000", "password": PASSWORD, "auto": False}, seen)
        check(answer == {"command": 310, "message": "密码错误"}, "refused login: %r" % answer)
        # Refusals that come without the server's words, and an answer without the user's id, are
        # named, never a blank 310 or a login.
        asked = len(requests("/scan/getbaseinfo"))
        for what, script, message in (
                ("a refusal without info", {"code": 0}, "服务器拒绝了请求，未说明原因(code 0)"),
                ("a gateway answering 503", {"status": 503}, "网络通信错误！(服务器应答 HTTP 503)"),
                ("a maintenance page", {"raw": "<html><body>系统维护中</body></html>"}, "网络通信错误！(应答无法识别)"),
                ("an answer without the user's id", {"code": 1, "list": {"username": "张医生"}}, "登录应答缺少用户信息！")):
            fake_post("/fake/script/scan/checkmobile", script)
            answer = login({"command": 110, "username": "13800000000", "password": PASSWORD, "auto": False}, seen)
            check(answer == {"command": 310, "message": message}, "password login, %s: %r" % (what, answer))
        check(len(requests("/scan/getbaseinfo")) == asked, "no login went on to the base information")

        fake_post("/fake/answer/saastool/login", {"code": 1, "list": {"clinicid": "c1", "clinicname": "东门诊所",
                                                                      "doctorid": "d1", "accounttype": 1}})
        asked = len(requests("/scan/getbaseinfo"))
        answer = login({"command": 122, "doctorname": "李医生", "dentalid": "D-5", "password": PASSWORD, "auto": False}, seen)
        check(answer.get("saasMode") is True and answer.get("clinicname") == "东门诊所" and answer.get("dentalid") == "D-5",
              "clinic login: %r" % answer)
        check(len(requests("/scan/getbaseinfo")) == asked, "no base info after a clinic login")

        qr = host.request("open", mode="QRCode", parent=1)["view"]
        host.request("execute", view=qr, command={"command": 111})
        decoded_text = None
        for n in range(30):
            time.sleep(0.2)
            shot = os.path.join(scratch, "qr%02d.png" % n)
            if host.request("snapshot", view=qr, path=shot)["saved"]:
                read = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
                if read.returncode == 0:
                    decoded_text = read.stdout.strip()
                    break
        check(decoded_text == text, "zbarimg reads the view: %r" % decoded_text)
        check(requests("/scan/scannerevent")[:1] == [{"scanid": "s-1"}], "the scan is polled")
        fake_post("/fake/answer/scan/scannerevent", {"code": 1, "info": "unbound",
                                                     "list": {"acct": {"isband": 0, "mobile": "1"}}})
        item = host.wait_callback(lambda c: c["view"] == qr and json.loads(c["text"]).get("command") == 310, timeout=10)
        check(item is not None and json.loads(item["text"])["message"] == "未绑定二维码！", "unbound scan: %r" % (item,))

        # A QR code fetch, then a scan's polling, answered 503 (a gateway): the 310 says so.
        def qr_refusal(what):
            item = host.wait_callback(lambda c: c["view"] == qr and c not in seen and
                                      json.loads(c["text"]).get("command") == 310, timeout=20)
            if item:
                seen.append(item)
            message = json.loads(item["text"])["message"] if item else None
            check(message == "网络通信错误！(服务器应答 HTTP 503)", "%s answered 503: %r" % (what, message))

        seen.append(item)
        fake_post("/fake/down/scan/getwxqr", b"5")
        host.request("execute", view=qr, command={"command": 111})
        qr_refusal("the QR code fetch")
        fake_post("/fake/answer/scan/scannerevent", {"code": 1, "list": {}})
        polled = len(requests("/scan/scannerevent"))
        host.request("execute", view=qr, command={"command": 111})
        check(wait_for(lambda: len(requests("/scan/scannerevent")) > polled), "a new scan is polled")
        fake_post("/fake/down/scan/scannerevent", b"5")
        qr_refusal("the scan's polling")
        check(host.quit() == 0, "Carvelin ended cleanly")

        logs = glob.glob(os.path.join(module, "Logs", "*.log"))
        decoded = subprocess.run([os.path.join(bin_dir, "logdecode")] + logs, capture_output=True, text=True).stdout
        check("GUID:g-1" in decoded, "the login logged: %r" % decoded[-300:])
        check(PASSWORD not in decoded, "no password in the log")
        check(not re.search(r"x=(?!\*\*\*)", decoded), "no enciphered query in the log")
        check("张医生\"" not in decoded, "no deciphered answer in the log")
        if checks.failures:
            print(decoded)
finally:
    fake.kill()
    fake.wait()

checks.finish("logins through Carvelin ok")
