#!/usr/bin/python3
"""A small HTTP server for the HTTP client's tests, on 127.0.0.1 at a port chosen by the system.

Prints its port on the first line of standard output, then serves until killed (over TLS under the
certificate and key that FAKE_TLS_CERT and FAKE_TLS_KEY name, when they are set):
  /echo...           any method: a text report of the request (method, target, headers, body; the
                     one part of a multipart body as name/filename/type/size/md5)
  /fail/<key>?n=N    503 for the first N requests under key, then 200 "ok"
  /attempts/<key>    the arrival times (ms, one a line) of the requests under key
  /loop/<i>          302 to /loop/<i+1>, for ever
  /redirect/<path>   302 to /<path> on the same server (without the query)
  /elsewhere/<path>  302 to the same port under the host name "localhost"
  /status/<code>     that status with a short body
  /slow?ms=M         200 after M milliseconds
  /data/<size>       GET with Range: deterministic bytes (i*7+3) % 251; the first request under
                     ?key=K breaks the connection after half the asked range
The work server's paths (WORK_PATHS, with the forms each is sent in) answer as the maker's web API
does. The form is read from the request: "enciphered" ("?x=<payload>&r=<router>", empty body),
"thread" (the upload thread's "?x=<payload>" alone), "signed" (a JSON body that must carry a valid
signature, else code 0, "info" "验签失败") or "plain" (a JSON body as it is); a request in a form its
path is not sent in gets code 0, "info" "wrong form". Enciphered forms get an enciphered answer.
The answer is the one scripted for the path (default {"code": 1, "list": []}):
  /appsecret/get         the signing secret, enciphered
  /fake/answer<path>     POST: the JSON body becomes the answer of <path>
  /fake/script<path>     POST: a script for <path>, members all optional: "code" (default 1), "info"
                         and "list" make the answer (each only when given); "delay" (ms before the
                         answer), "status" (HTTP status, default 200), "fail" (the next N calls answer
                         {"code": 0, "info": "scripted failure"}), "raw" (a text answered as it stands,
                         neither JSON nor enciphered: a captive portal or a maintenance page),
                         "hangup": true (the request is taken and recorded, then the connection is
                         closed without an answer: an answer lost on its way back)
  /fake/requests<path>   a JSON array of the requests <path> received so far
  /fake/calls            every call so far, one JSON line each: {"t": ms since start, "path", "form",
                         "request": the decoded request, members in received order}; also appended
                         to the file named by FAKE_CALL_LOG when that is set
  /fake/reset            forgets the calls, requests, answers and scripts
  /fake/down<path>       POST: the body (a number N) makes the next N requests of <path> (recorded
                         as usual) answer 503
  /fake/file/<name>      POST stores the body; GET serves it, but answers 503 to the first N GETs
                         when asked with ?n=N
"""
import base64
import email.parser
import email.policy
import hashlib
import os
import hmac
import http.server
import json
import socketserver
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_server import QuietHandler, Server  # noqa: E402
import work_cipher

APP_SECRET = "fake-app-secret"
ENC, THREAD, SIGNED, PLAIN = "enciphered", "thread", "signed", "plain"
WORK_PATHS = {
    "/scan/checkmobile": {THREAD}, "/saastool/login": {THREAD}, "/scan/getwxqr": {THREAD},
    "/scan/scannerevent": {THREAD}, "/scan/getbaseinfo": {THREAD},
    "/saastool/worklist": {ENC, THREAD},
    "/getpatbyname": {SIGNED},
    "/third/thirdpatienttriagelist": {PLAIN},
    "/cr/uploadtoolssavecr": {ENC}, "/saastool/savecrdata": {ENC},
    "/cbct/savectdata": {ENC}, "/saastool/savectdata": {ENC},
    "/cr/toolsupdatecr": {ENC}, "/cbct/ctupdateprogress": {ENC},
    "/cbct/updatepushmark": {PLAIN}, "/cbct/notpushlist": {PLAIN},
    # The cloud-storage parameters of the server configuration.
    "/getcloudplatformbydeviceid": {ENC, SIGNED}, "/getcloudplatformbytype": {ENC, SIGNED},
}
work_answers = {}
work_down = {}
files = {}
work_requests = {}
work_scripts = {}
work_calls = []
START = time.monotonic()


def sign_string(request):
    """The signed text: the values of the members (but router, data, accesskey, signature, date) and
    of the JSON in "data", by lower-cased name, then the date."""
    values = {}
    for name, value in request.items():
        if name.lower() in ("router", "data", "accesskey", "signature", "date"):
            continue
        values[name.lower()] = value if isinstance(value, str) else json.dumps(value)
    if request.get("data"):
        for name, value in json.loads(request["data"]).items():
            values[name.lower()] = value if isinstance(value, str) else json.dumps(value)
    text = "".join(values[k] for k in sorted(values, key=lambda k: k.encode()))
    return (text + str(request.get("date", ""))).encode()

lock = threading.Lock()
counts = {}
arrivals = {}


def data_bytes(size):
    return bytes((i * 7 + 3) % 251 for i in range(size))


DATA_CACHE = {}


class Handler(QuietHandler):

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        parts = url.path.strip("/").split("/")
        body = self.read_body() if self.command in ("POST", "PUT", "DELETE") else b""
        head = parts[0] if parts else ""
        if url.path.startswith("/fake/"):
            kind, _, path = url.path[len("/fake/"):].partition("/")
            with lock:
                if kind == "answer":
                    work_answers["/" + path] = json.loads(body)
                    work_scripts.pop("/" + path, None)
                    self.reply(200, b"ok")
                elif kind == "script":
                    work_scripts["/" + path] = json.loads(body)
                    self.reply(200, b"ok")
                elif kind == "calls":
                    self.reply(200, "".join(json.dumps(c, ensure_ascii=False) + "\n" for c in work_calls).encode())
                elif kind == "reset":
                    for table in (work_answers, work_requests, work_scripts, work_down):
                        table.clear()
                    del work_calls[:]
                    self.reply(200, b"ok")
                elif kind == "down":
                    work_down["/" + path] = int(body)
                    self.reply(200, b"ok")
                elif kind == "file" and self.command == "POST":
                    files[path] = body
                    self.reply(200, b"ok")
                elif kind == "file":
                    key = "file/" + path
                    counts[key] = counts.get(key, 0) + 1
                    if counts[key] <= int(query.get("n", ["0"])[0]) or path not in files:
                        self.reply(503, b"busy")
                    else:
                        self.reply(200, files[path])
                else:
                    self.reply(200, json.dumps(work_requests.get("/" + path, []), ensure_ascii=False).encode())
        elif url.path == "/appsecret/get":
            work_cipher.decrypt(query["x"][0])
            answer = json.dumps({"code": 1, "list": {"accessSecret": APP_SECRET}})
            self.reply(200, work_cipher.encrypt(answer.encode()).encode())
        elif url.path in WORK_PATHS:
            self.serve_work(url.path, query, body)
        elif head == "echo":
            lines = ["method: " + self.command, "target: " + self.path]
            lines += ["header: %s: %s" % (k.lower(), v) for k, v in self.headers.items()]
            ctype = self.headers.get("Content-Type", "")
            if ctype.startswith("multipart/form-data"):
                msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                    b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + body)
                for part in msg.iter_parts():
                    payload = part.get_payload(decode=True) or b""
                    lines.append("part: name=%s filename=%s type=%s size=%d md5=%s" % (
                        part.get_param("name", header="content-disposition"), part.get_filename(),
                        part.get_content_type(), len(payload), hashlib.md5(payload).hexdigest()))
            lines.append("body-size: %d" % len(body))
            lines.append("body-md5: " + hashlib.md5(body).hexdigest())
            self.reply(200, ("\n".join(lines) + "\n").encode())
        elif head == "fail":
            key = parts[1]
            with lock:
                counts[key] = counts.get(key, 0) + 1
                arrivals.setdefault(key, []).append(int(time.monotonic() * 1000))
                n = counts[key]
            if n <= int(query.get("n", ["0"])[0]):
                self.reply(503, b"busy")
            else:
                self.reply(200, b"ok")
        elif head == "attempts":
            with lock:
                times = arrivals.get(parts[1], [])
            self.reply(200, "".join("%d\n" % t for t in times).encode())
        elif head == "loop":
            self.reply(302, b"", [("Location", "/loop/%d" % (int(parts[1]) + 1))])
        elif head == "redirect":
            self.reply(302, b"", [("Location", "/" + "/".join(parts[1:]))])
        elif head == "elsewhere":
            port = self.server.server_address[1]
            self.reply(302, b"", [("Location", "http://localhost:%d/%s" % (port, "/".join(parts[1:])))])
        elif head == "status":
            self.reply(int(parts[1]), b"status body")
        elif head == "slow":
            time.sleep(int(query.get("ms", ["0"])[0]) / 1000.0)
            self.reply(200, b"slow")
        elif head == "data":
            self.serve_data(int(parts[1]), query.get("key", [None])[0])
        else:
            self.reply(404, b"no such path")

    def scripted_answer(self, path):
        """The answer, HTTP status and delay of the next call of the path (the lock held)."""
        script = work_scripts.get(path)
        if script is None:
            return work_answers.get(path, {"code": 1, "list": []}), 200, 0
        if script.get("fail", 0) > 0:
            script["fail"] -= 1
            answer = {"code": 0, "info": "scripted failure"}
        else:
            answer = {"code": script.get("code", 1)}
            for name in ("info", "list"):
                if name in script:
                    answer[name] = script[name]
        if "raw" in script:
            answer = script["raw"]
        return answer, script.get("status", 200), script.get("delay", 0)

    def serve_work(self, path, query, body):
        if "x" in query:
            form = ENC if "r" in query else THREAD
            request = json.loads(work_cipher.decrypt(query["x"][0]))
        else:
            request = json.loads(body)
            form = SIGNED if "signature" in request else PLAIN
        with lock:
            answer, status, delay = self.scripted_answer(path)
            hangup = work_scripts.get(path, {}).get("hangup", False)
            work_requests.setdefault(path, []).append(request)
            call = {"t": int((time.monotonic() - START) * 1000), "path": path, "form": form, "request": request}
            work_calls.append(call)
            if os.environ.get("FAKE_CALL_LOG"):
                with open(os.environ["FAKE_CALL_LOG"], "a", encoding="utf-8") as log:
                    log.write(json.dumps(call, ensure_ascii=False) + "\n")
            down = work_down.get(path, 0)
            work_down[path] = max(down - 1, 0)
        if down:
            # Made unavailable by /fake/down: the request is recorded, then refused.
            self.reply(503, b"down")
            return
        if form not in WORK_PATHS[path]:
            answer = {"code": 0, "info": "wrong form"}
        elif form == SIGNED:
            expected = base64.b64encode(hmac.new(APP_SECRET.encode(), sign_string(request), "sha1").digest()).decode()
            if request.get("signature") != expected:
                answer = {"code": 0, "info": "验签失败"}
        if delay:
            time.sleep(delay / 1000.0)
        if hangup:
            self.close_connection = True
            return
        if isinstance(answer, str):
            self.reply(status, answer.encode())
            return
        text = json.dumps(answer, ensure_ascii=False).encode()
        if form in (ENC, THREAD):
            text = work_cipher.encrypt(text).encode()
        self.reply(status, text)

    def serve_data(self, size, key):
        data = DATA_CACHE.setdefault(size, data_bytes(size))
        first, last = 0, size - 1
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes="):
            a, b = ranged[6:].split("-")
            first, last = int(a), min(int(b), size - 1)
        chunk = data[first:last + 1]
        with lock:
            n = counts[key] = counts.get(key, 0) + 1
            arrivals.setdefault(key, []).append(int(time.monotonic() * 1000))
        self.send_response(206 if ranged else 200)
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.send_header("Content-Length", str(len(chunk)))
        self.end_headers()
        if key is not None and n == 1:
            # Half the body, then the connection breaks: the client sees a short transfer.
            self.wfile.write(chunk[:len(chunk) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(chunk)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


def main():
    server = Server(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
    if os.environ.get("FAKE_TLS_CERT"):
        # HTTPS under the certificate named (a self-signed one is what a client must refuse).
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.environ["FAKE_TLS_CERT"], os.environ["FAKE_TLS_KEY"])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
