#!/usr/bin/python3
"""A small HTTP server for the HTTP client's tests, on 127.0.0.1 at a port chosen by the system.

Prints its port on the first line of standard output, then serves until killed:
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
"""
import email.parser
import email.policy
import hashlib
import http.server
import socketserver
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
counts = {}
arrivals = {}


def data_bytes(size):
    return bytes((i * 7 + 3) % 251 for i in range(size))


DATA_CACHE = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        body = self.read_body() if self.command in ("POST", "PUT", "DELETE") else b""
        head = parts[0] if parts else ""
        if head == "echo":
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


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
