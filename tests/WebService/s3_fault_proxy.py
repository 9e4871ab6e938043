#!/usr/bin/env python3
"""A fault-injecting HTTP proxy in front of an object store (s3rver, the OSS fake), on 127.0.0.1 only.

Usage: s3_fault_proxy.py UPSTREAM_PORT RULES_FILE [CERT KEY]   (prints "listening on 127.0.0.1:PORT")
With CERT and KEY the proxy speaks TLS with that certificate and reaches the upstream over TLS
(the OSS fake; its certificate is not checked, both ends are test peers on this machine).

Every request is passed to 127.0.0.1:UPSTREAM_PORT as it came, unless a rule of RULES_FILE (a
JSON list, read again for every request) matches it. A rule matches on "method" and on "path"
(a substring of the path with its query) while it has "times" left (counted per "id"):
  {"action": "status", "status": 503}    answers that status with an S3 error document; "code"
                                          (default ServiceUnavailable), "region" (a <Region> member)
                                          and "headers" (an object) shape the refusal; "bare": true
                                          sends no document (as a gateway in front of a store does);
                                          with "rate": R the body is taken at R bytes a second first
                                          (a store behind a slow line)
  {"action": "close", "after": N}        passes the answer's head and N body bytes, then closes
  {"action": "stall", "after": N, "seconds": S}   the same, then sends nothing for S seconds;
                                          without "after", nothing is answered at all
  {"action": "throttle", "rate": R}      takes the request's body at R bytes a second (a slow line),
                                          then passes it on; put it last with many "times" so the
                                          rules before it still match first
  {"action": "etag", "etag": E}          passes the answer with E for its ETag (an encrypted
                                          object's, a store's own: no MD5)
  {"action": "uploads", "store": DIR}    answers a ListMultipartUploads (GET /BUCKET?uploads, which
                                          s3rver does not do) from s3rver's folder DIR: the uploads
                                          of the bucket begun there under the prefix, less those whose
                                          abort a "status" rule answered with success (s3rver has no
                                          abort either)
  {"action": "huge", "size": N, "cut_at": M}      serves a made-up object of N bytes (byte i is
                                          i % 251) with Range support; with cut_at, the body is
                                          cut after byte M of the object; "etag" replaces its ETag
A rule with "every": N matches only the first of each N requests it would match (the others go on
to the rules after it), e.g. every second upload refused. A rule with "sticky": true matches only
requests of the path (query included) of the first request it matched, e.g. one object's upload
refused while the others pass, whatever that object's name.
What was done is appended to RULES_FILE + ".log", one line per request, ending in "rule=ID" when a
rule was served, so that a test can check that every rule it set was used.
"""
import http.client
import json
import os
import re
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit
from xml.sax.saxutils import escape

UPSTREAM = int(sys.argv[1])
RULES = sys.argv[2]
TLS = sys.argv[3:5] if len(sys.argv) >= 5 else None
used = {}
# Requests each rule with "every" saw, matched or not.
seen = {}
# The path each "sticky" rule first matched.
stuck = {}
lock = threading.Lock()
# Upload ids whose abort a rule answered with success.
aborted = set()
BLOCK = bytes(i % 251 for i in range(251 * 4096))


def pattern(start, end):
    """Bytes start..end-1 of the made-up object, in pieces."""
    offset = start
    while offset < end:
        begin = offset % 251
        piece = BLOCK[begin:begin + min(len(BLOCK) - begin, end - offset)]
        yield piece
        offset += len(piece)


def matching_rule(method, path):
    try:
        with open(RULES) as f:
            rules = json.load(f)
    except (OSError, ValueError):
        return None
    with lock:
        for rule in rules:
            if rule.get("method", method) != method or rule.get("path", "") not in path:
                continue
            key = rule.get("id", json.dumps(rule, sort_keys=True))
            if used.get(key, 0) >= rule.get("times", 1):
                continue
            if rule.get("sticky") and stuck.setdefault(key, path) != path:
                continue
            if rule.get("every", 1) > 1:
                seen[key] = seen.get(key, 0) + 1
                if (seen[key] - 1) % rule["every"]:
                    continue
            used[key] = used.get(key, 0) + 1
            return dict(rule, id=key)
    return None


def note(text):
    with lock, open(RULES + ".log", "a") as f:
        f.write(text + "\n")


class Proxy(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self, rate=None):
        """The request's body, read at rate bytes a second when given (one connection's line)."""
        length = int(self.headers.get("Content-Length") or 0)
        if not length or not rate:
            return self.rfile.read(length) if length else b""
        pieces, got, began = [], 0, time.monotonic()
        while got < length:
            piece = self.rfile.read(min(length - got, max(1, rate // 20)))
            if not piece:
                break
            pieces.append(piece)
            got += len(piece)
            ahead = got / rate - (time.monotonic() - began)
            if ahead > 0:
                time.sleep(ahead)
        return b"".join(pieces)

    def handle_any(self):
        rule = matching_rule(self.command, self.path)
        data = self.body(rule.get("rate") if rule and rule["action"] in ("throttle", "status") else None)
        action = rule["action"] if rule and rule["action"] not in ("throttle", "etag") else "pass"
        etag = rule.get("etag") if rule and rule["action"] == "etag" else None
        note("%s %s %s%s" % (self.command, self.path, "etag" if etag else action, " rule=" + rule["id"] if rule else ""))
        if action == "status" and self.command == "DELETE" and rule["status"] < 300:
            found = re.search(r"[?&]uploadId=([^&]+)", self.path)
            if found:
                with lock:
                    aborted.add(found.group(1))
        if action == "uploads":
            return self.answer_uploads(rule["store"])
        if action == "status":
            return self.answer_status(rule["status"], rule.get("code", "ServiceUnavailable"), rule.get("region"),
                                      rule.get("headers", {}), rule.get("bare", False))
        if action == "huge":
            return self.answer_huge(rule)
        if action == "stall" and "after" not in rule:
            return self.cut(rule)
        if TLS:
            upstream = http.client.HTTPSConnection("127.0.0.1", UPSTREAM, timeout=60,
                                                   context=ssl._create_unverified_context())
        else:
            upstream = http.client.HTTPConnection("127.0.0.1", UPSTREAM, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("connection", "keep-alive")}
        upstream.request(self.command, self.path, body=data, headers=headers)
        answer = upstream.getresponse()
        payload = answer.read()
        upstream.close()
        self.send_response(answer.status, answer.reason)
        for name, value in answer.getheaders():
            if name.lower() not in ("connection", "keep-alive", "transfer-encoding", "content-length"):
                self.send_header(name, etag if etag and name.lower() == "etag" else value)
        # A HEAD answer has no body but tells the object's size: the upstream's length stands.
        length = answer.getheader("Content-Length") if self.command == "HEAD" else None
        self.send_header("Content-Length", length if length is not None else str(len(payload)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if action == "pass":
            self.wfile.write(payload)
            return
        self.wfile.write(payload[:rule.get("after", 0)])
        self.wfile.flush()
        self.cut(rule)

    def cut(self, rule):
        if rule["action"] == "stall":
            time.sleep(rule.get("seconds", 60))
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def answer_status(self, status, code, region, headers, bare):
        document = b"" if bare else ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>%s</Code>"
                                     "<Message>Injected failure %d</Message>%s</Error>"
                                     % (code, status, "<Region>%s</Region>" % region if region else "")).encode()
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(document)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(document)

    def answer_uploads(self, store):
        parts = urlsplit(self.path)
        bucket = parts.path.strip("/").split("/")[0]
        prefix = parse_qs(parts.query).get("prefix", [""])[0]
        folder = os.path.join(store, bucket, "._S3rver_uploads")
        uploads = []
        for upload_id in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            try:
                with open(os.path.join(folder, upload_id, "key"), encoding="utf-8") as f:
                    key = f.read()
            except OSError:  # completed meanwhile
                continue
            with lock:
                gone = upload_id in aborted
            if key.startswith(prefix) and not gone:
                uploads.append("<Upload><Key>%s</Key><UploadId>%s</UploadId></Upload>" % (escape(key), escape(upload_id)))
        document = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListMultipartUploadsResult><Bucket>%s</Bucket>"
                    "<Prefix>%s</Prefix><IsTruncated>false</IsTruncated>%s</ListMultipartUploadsResult>"
                    % (escape(bucket), escape(prefix), "".join(uploads))).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(document)))
        self.end_headers()
        self.wfile.write(document)

    def answer_huge(self, rule):
        size = rule["size"]
        first, last = 0, size - 1
        ranged = re.match(r"bytes=(\d+)-(\d*)$", self.headers.get("Range", ""))
        if ranged:
            first = int(ranged.group(1))
            last = min(int(ranged.group(2)), size - 1) if ranged.group(2) else size - 1
        self.send_response(206 if ranged else 200)
        self.send_header("ETag", "\"%s\"" % rule.get("etag", "made-up-%d" % size))
        self.send_header("Content-Length", str(last - first + 1))
        if ranged:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
        self.end_headers()
        if self.command == "HEAD":
            return
        end = last + 1
        cut_at = rule.get("cut_at")
        if cut_at is not None and first <= cut_at < end:
            end = cut_at
        for piece in pattern(first, end):
            self.wfile.write(piece)
        if end != last + 1:
            self.wfile.flush()
            rule = dict(rule, action="close")
            self.cut(rule)

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Proxy)
if TLS:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(TLS[0], TLS[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
