#!/usr/bin/python3
"""A fake of the maker's work server for the web API client's tests, on 127.0.0.1 at a port chosen
by the system (printed on the first line of standard output). It has its own port of the payload
cipher (index character, Base64 of the 90-character alphabet text of AES-256-ECB over the
length-prefixed envelope; keys and alphabets read from the foundation's headers) and its own
sign-string and HMAC-SHA1 code.

  POST /appsecret/get?x=P                the signing secret for the application identifier
  POST /getcloudplatformby...?x=P&r=R    cloud parameters (enciphered answer), by /control/cloud
  POST /enc/...?x=P&r=R                  enciphered echo: {"code":1,"list":<request>}
  POST /getpatbyname and other paths     signed requests are checked ({"code":0,"info":"验签失败"} when
                                         the signature is wrong), plain ones answered {"code":0}
  GET  /control/secret?value=S           the secret the server signs with from now on
  GET  /control/reject?n=N               reject the next N signed requests whatever they carry
  GET  /control/cloud?answer=complete|incomplete|refuse
  GET  /log                              every request so far, as JSON
  GET  /reset                            forget the log
Usage: work_server.py SOURCE_DIR APPLICATION_ID SECRET
"""
import base64
import hashlib
import hmac
import http.server
import json
import re
import socket
import socketserver
import struct
import sys
import threading
import urllib.parse

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SOURCE, APP_ID, SECRET = sys.argv[1], sys.argv[2], sys.argv[3]
settings = open(SOURCE + "/include/SysUtils/PayloadCipherSettings.h").read()
INDEX = re.search(r'kDefaultIndexAlphabet =\s*"([^"]*)"', settings).group(1)
KEYS = re.findall(r'"([^"]*)"', re.search(r"kDefaultKeyTexts = \{(.*?)\};", settings, re.S).group(1))
ALPHABET = re.search(r'kDefaultBlockAlphabet =\s*"([^"]*)"', open(SOURCE + "/include/SysUtils/CipherSettings.h").read()).group(1)
VALUE = {c: i for i, c in enumerate(ALPHABET)}
assert len(KEYS) == 50 and len(ALPHABET) == 90


def aes(key_text, data, decrypt):
    key = (key_text.encode("latin-1") + b"\0" * 32)[:32]
    c = Cipher(algorithms.AES(key), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(data) + op.finalize()


def decrypt(payload):
    words = base64.b64decode(payload[1:]).decode("ascii")
    data = b""
    for g in range(0, len(words), 5):
        data += struct.pack("<I", sum(VALUE[c] * 90 ** k for k, c in enumerate(words[g:g + 5])) % 2 ** 32)
    env = aes(KEYS[INDEX.index(payload[0])], data, True)
    (n,) = struct.unpack("<i", env[:4])
    return env[4:4 + n].decode("utf-8")


def encrypt(text, index=7):
    env = struct.pack("<i", len(text.encode())) + text.encode()
    env += b"\0" * (-len(env) % 16)
    out = []
    for (w,) in struct.iter_unpack("<I", aes(KEYS[index], env, False)):
        for _ in range(5):
            out.append(ALPHABET[w % 90])
            w //= 90
    return INDEX[index] + base64.b64encode("".join(out).encode()).decode()


def text_of(value):
    if value is True:
        return "1"
    if value is False:
        return "0"
    if value is None:
        return ""
    if isinstance(value, float):
        return "%f" % value
    if isinstance(value, (dict, list)):
        return json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return str(value)


def sign_string(request):
    values = {}
    for name, value in request.items():
        low = name.lower()
        if low in ("router", "data", "accesskey", "signature", "date"):
            continue
        values[low.encode("gb18030")] = text_of(value)
    if isinstance(request.get("data"), str) and request["data"]:
        for name, value in json.loads(request["data"]).items():
            values[name.lower().encode("gb18030")] = text_of(value)
    return "".join(values[k] for k in sorted(values)) + request.get("date", "")


state = {"secret": SECRET, "reject": 0, "cloud": "complete", "log": []}
lock = threading.Lock()

CLOUD = [{"configname": "OSSAccessKey", "configvalue": "web-AK-0001"},
         {"configname": "ossaccesssecret", "configvalue": "web-SK-0002"},
         {"configname": "OSSBucket", "configvalue": "bucket-stl"},
         {"configname": "OSSBucketCT", "configvalue": "bucket-dcm"},
         {"configname": "OSSPublic", "configvalue": "https://public.example"},
         {"configname": "OSSType", "configvalue": "AWSS3"},
         {"configname": "Other", "configvalue": "ignored"}]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body leave in two writes; without this a kept-alive client waits for the
        # delayed acknowledgement between them.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, *args):
        pass

    def answer(self, status, text):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        with lock:
            if url.path == "/log":
                return self.answer(200, json.dumps(state["log"], ensure_ascii=False))
            if url.path == "/reset":
                state["log"] = []
            elif url.path == "/control/secret":
                state["secret"] = q["value"]
            elif url.path == "/control/reject":
                state["reject"] = int(q["n"])
            elif url.path == "/control/cloud":
                state["cloud"] = q["answer"]
        self.answer(200, "{}")

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode("utf-8")
        raw_query = url.query
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        entry = {"path": url.path, "query": raw_query, "body": body,
                 "content_type": self.headers.get("Content-Type", "")}
        with lock:
            state["log"].append(entry)
            if "x" in q:
                plain = decrypt(q["x"])
                entry["payload"] = plain
                entry["router"] = q.get("r")
                request = json.loads(plain)
                if url.path == "/appsecret/get":
                    if request.get("accesskey") == APP_ID:
                        return self.answer(200, encrypt(json.dumps({"code": 1, "list": {"accessSecret": state["secret"]}})))
                    return self.answer(200, encrypt(json.dumps({"code": 0, "info": "unknown application"})))
                if url.path.startswith("/getcloudplatformby"):
                    if state["cloud"] == "refuse":
                        return self.answer(200, encrypt(json.dumps({"code": 0, "info": "no such device"})))
                    items = [i for i in CLOUD if state["cloud"] == "complete" or i["configname"] != "OSSBucket"]
                    return self.answer(200, encrypt(json.dumps({"code": 1, "list": items})))
                return self.answer(200, encrypt(json.dumps({"code": 1, "list": request}, ensure_ascii=False)))
            request = json.loads(body) if body else {}
            if "signature" in request:
                expected = base64.b64encode(hmac.new(state["secret"].encode(), sign_string(request).encode("utf-8"),
                                                     hashlib.sha1).digest()).decode()
                entry["sign_string"] = sign_string(request)
                entry["signature_ok"] = expected == request["signature"] and request.get("accesskey") == APP_ID
                if state["reject"] > 0 or not entry["signature_ok"]:
                    state["reject"] = max(0, state["reject"] - 1)
                    return self.answer(200, json.dumps({"code": 0, "info": "验签失败"}, ensure_ascii=False))
                return self.answer(200, json.dumps({"code": 1, "info": "ok", "list": [{"token": "tok-secret-77"}]}))
            return self.answer(200, json.dumps({"code": 0, "info": "plain", "echo": request}, ensure_ascii=False))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
