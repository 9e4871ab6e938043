#!/usr/bin/python3
"""A fake of the OSS object store for the OSS client's tests: HTTPS on 127.0.0.1, virtual-hosted
buckets (the bucket is the first label of the Host header), and both request signatures checked
with this file's own code: the header form "Authorization: OSS <id>:<signature>" and the query form
(OSSAccessKeyId, Expires, Signature). A wrong or missing signature gets 403 SignatureDoesNotMatch.

Usage: oss_fake.py CERT KEY ACCESS_KEY_ID SECRET [open]. Prints the port on its first line, then
serves. With "open" (benchmarks only) a request that carries no signature at all is let in, so
that tools that cannot sign can upload; a signature that is present is still checked.

Objects, multipart uploads (initiate, parts, complete, abort), ranged GET, HEAD, DELETE and
listings (prefix, delimiter, marker, max-keys, NextMarker; of uploads: prefix, one page) are kept in
memory. Paths under /__fake/
need no signature and steer the fake:
  POST /__fake/fail-part?number=N&status=S&code=C&message=M   every upload of part N fails so
  POST /__fake/seed?key=K&size=N&mtime=ISO                     stores an object of N bytes
  POST /__fake/seed?key=K&count=N                              stores N objects K<100000+i>.dcm
  POST /__fake/elsewhere?endpoint=E                           the bucket is in another region: every object
                                                               request gets 403 AccessDenied naming the endpoint E
                                                               (an empty E ends it)
  POST /__fake/stall?seconds=S[&times=N]                      the next (N) object GETs send their head, then
                                                               nothing for S seconds, then closes
  GET  /__fake/log                                             one line a request: METHOD path?query
  GET  /__fake/uploads                                         one line a multipart upload neither
                                                               completed nor aborted: ID bucket/key PARTS
  POST /__fake/reset                                           forgets objects, uploads and the log
"""
import base64
import hashlib
import hmac
import os
import ssl
import sys
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape
from email.utils import formatdate

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_server import QuietHandler, Server  # noqa: E402

SUB_RESOURCES = {"acl", "uploads", "location", "cors", "logging", "website", "referer", "lifecycle", "delete",
                 "append", "tagging", "objectMeta", "uploadId", "partNumber", "security-token", "position",
                 "img", "style", "styleName", "replication", "replicationProgress", "replicationLocation",
                 "cname", "bucketInfo", "comp", "qos", "live", "status", "vod", "startTime", "endTime",
                 "symlink", "x-oss-process", "response-content-type", "response-content-language",
                 "response-expires", "response-cache-control", "response-content-disposition",
                 "response-content-encoding", "restore"}

lock = threading.Lock()
state = {"objects": {}, "uploads": {}, "log": [], "fail_parts": {}, "stall": 0, "stall_times": 0, "elsewhere": ""}


def sign(secret, text):
    return base64.b64encode(hmac.new(secret.encode(), text.encode("utf-8"), hashlib.sha1).digest()).decode()


class Handler(QuietHandler):
    def error(self, status, code, message, endpoint=""):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>"
                "<RequestId>%s</RequestId><HostId>fake</HostId>%s</Error>"
                % (code, message, self.request_id, "<Endpoint>%s</Endpoint>" % endpoint if endpoint else "")).encode()
        self.reply(status, body, [("Content-Type", "application/xml")])

    # --- signatures ----------------------------------------------------------------------
    def resource(self, key, query):
        subs = sorted((k, v) for k, v in query.items() if k in SUB_RESOURCES)
        text = "/%s/%s" % (self.bucket, key)
        if subs:
            text += "?" + "&".join(k if v == "" else "%s=%s" % (k, v) for k, v in subs)
        return text

    def authorised(self, key, query):
        secret, key_id = self.server.secret, self.server.key_id
        auth = self.headers.get("Authorization")
        if auth:
            if not auth.startswith("OSS ") or ":" not in auth:
                return False
            got_id, got_sig = auth[4:].split(":", 1)
            oss_headers = sorted((k.lower(), v.strip()) for k, v in self.headers.items() if k.lower().startswith("x-oss-"))
            text = "\n".join([self.command, self.headers.get("Content-MD5", ""), self.headers.get("Content-Type", ""),
                              self.headers.get("Date", "")]) + "\n"
            text += "".join("%s:%s\n" % kv for kv in oss_headers) + self.resource(key, query)
            return got_id == key_id and hmac.compare_digest(got_sig, sign(secret, text))
        if "Signature" in query:
            expires = query.get("Expires", "0")
            if query.get("OSSAccessKeyId") != key_id or int(expires) < time.time():
                return False
            text = "%s\n\n\n%s\n%s" % (self.command, expires, self.resource(key, query))
            return hmac.compare_digest(query["Signature"], sign(secret, text))
        return self.server.open

    # --- dispatch ------------------------------------------------------------------------
    def handle_any(self):
        self.request_id = uuid.uuid4().hex.upper()
        self.extra_headers = [("x-oss-request-id", self.request_id)]
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        body = b""
        if "Content-Length" in self.headers:
            body = self.rfile.read(int(self.headers["Content-Length"]))
        self.bucket = (self.headers.get("Host") or "").split(":")[0].split(".")[0]
        key = urllib.parse.unquote(url.path[1:])
        with lock:
            state["log"].append("%s %s" % (self.command, self.path))
        if url.path.startswith("/__fake/"):
            return self.control(url.path[8:], query)
        if not self.authorised(key, query):
            return self.error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match")
        if state["elsewhere"]:
            return self.error(403, "AccessDenied", "The bucket you are attempting to access must be addressed using the "
                              "specified endpoint. Please send all future requests to this endpoint.", state["elsewhere"])
        full = self.bucket + "/" + key
        if key == "" and self.command == "GET":
            return self.upload_listing(query) if "uploads" in query else self.listing(query)
        if self.command == "POST" and "uploads" in query:
            upload = uuid.uuid4().hex.upper()
            with lock:
                state["uploads"][upload] = {"key": full, "parts": {}}
            return self.reply(200, ("<InitiateMultipartUploadResult><Bucket>%s</Bucket><Key>%s</Key><UploadId>%s</UploadId>"
                                    "</InitiateMultipartUploadResult>" % (self.bucket, key, upload)).encode())
        if "uploadId" in query:
            return self.multipart(full, query, body)
        if self.command == "PUT":
            md5 = hashlib.md5(body)
            with lock:
                state["objects"][full] = {"data": body, "etag": '"%s"' % md5.hexdigest().upper(),
                                          "md5": base64.b64encode(md5.digest()).decode(), "mtime": time.time()}
            return self.reply(200, b"", [("ETag", state["objects"][full]["etag"])])
        with lock:
            obj = state["objects"].get(full)
        if self.command == "DELETE":
            with lock:
                state["objects"].pop(full, None)
            return self.reply(204)
        if obj is None:
            return self.error(404, "NoSuchKey", "The specified key does not exist.")
        return self.serve_object(obj)

    def serve_object(self, obj):
        data = obj["data"]
        with lock:
            stall = state["stall"] if self.command == "GET" and state["stall_times"] > 0 else 0
            if stall:
                state["stall_times"] -= 1
        if stall:
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(stall)
            self.close_connection = True
            return
        headers = [("ETag", obj["etag"]), ("Last-Modified", formatdate(obj["mtime"], usegmt=True))]
        if obj.get("md5"):
            headers.append(("Content-MD5", obj["md5"]))
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and self.command == "GET":
            first, last = ranged[6:].split("-")
            # An open range ("bytes=N-") runs to the end, as the service's does.
            first, last = int(first), min(int(last) if last else len(data) - 1, len(data) - 1)
            if first >= len(data):
                return self.error(416, "InvalidRange", "The requested range cannot be satisfied")
            headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(data))))
            return self.reply(206, data[first:last + 1], headers)
        if self.command == "HEAD":
            self.send_response(200)
            self.send_header("x-oss-request-id", self.request_id)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            return
        return self.reply(200, data, headers)

    def multipart(self, full, query, body):
        upload_id = query["uploadId"]
        with lock:
            upload = state["uploads"].get(upload_id)
        if upload is None or upload["key"] != full:
            return self.error(404, "NoSuchUpload", "The specified upload does not exist.")
        if self.command == "PUT":
            number = int(query["partNumber"])
            failure = state["fail_parts"].get(number)
            if failure:
                return self.error(failure[0], failure[1], failure[2])
            etag = '"%s"' % hashlib.md5(body).hexdigest().upper()
            with lock:
                upload["parts"][number] = (etag, body)
            return self.reply(200, b"", [("ETag", etag)])
        if self.command == "DELETE":
            with lock:
                state["uploads"].pop(upload_id, None)
            return self.reply(204)
        if self.command == "POST":
            try:
                listed = [(int(p.findtext("PartNumber")), p.findtext("ETag")) for p in ET.fromstring(body).findall("Part")]
            except Exception:
                return self.error(400, "MalformedXML", "The XML you provided was not well-formed")
            if not listed:
                return self.error(400, "MalformedXML", "The XML you provided was not well-formed")
            pieces, md5s = [], b""
            for number, etag in listed:
                part = upload["parts"].get(number)
                if part is None or part[0] != etag:
                    return self.error(400, "InvalidPart", "One or more of the specified parts could not be found")
                pieces.append(part[1])
                md5s += hashlib.md5(part[1]).digest()
            data = b"".join(pieces)
            etag = '"%s-%d"' % (hashlib.md5(md5s).hexdigest().upper(), len(listed))
            with lock:
                state["objects"][full] = {"data": data, "etag": etag, "md5": "", "mtime": time.time()}
                state["uploads"].pop(upload_id, None)
            return self.reply(200, ("<CompleteMultipartUploadResult><ETag>%s</ETag></CompleteMultipartUploadResult>" % etag).encode())
        return self.error(405, "MethodNotAllowed", "The specified method is not allowed")

    def upload_listing(self, query):
        begun = self.bucket + "/" + query.get("prefix", "")
        with lock:
            found = sorted((u["key"], upload) for upload, u in state["uploads"].items() if u["key"].startswith(begun))
        entries = "".join("<Upload><Key>%s</Key><UploadId>%s</UploadId></Upload>" % (escape(key.split("/", 1)[1]), upload)
                          for key, upload in found)
        return self.reply(200, ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListMultipartUploadsResult><Bucket>%s</Bucket>"
                                "<IsTruncated>false</IsTruncated>%s</ListMultipartUploadsResult>"
                                % (self.bucket, entries)).encode(), [("Content-Type", "application/xml")])

    def listing(self, query):
        prefix, delimiter = query.get("prefix", ""), query.get("delimiter", "")
        marker, max_keys = query.get("marker", ""), int(query.get("max-keys", "100"))
        with lock:
            keys = sorted(k[len(self.bucket) + 1:] for k in state["objects"] if k.startswith(self.bucket + "/"))
        contents, prefixes, truncated, last = [], [], False, ""
        for key in keys:
            if not key.startswith(prefix) or key <= marker:
                continue
            if len(contents) + len(prefixes) >= max_keys:
                truncated = True
                break
            rest = key[len(prefix):]
            if delimiter and delimiter in rest:
                common = prefix + rest.split(delimiter)[0] + delimiter
                if common not in prefixes:
                    prefixes.append(common)
                last = key
                continue
            contents.append(key)
            last = key
        out = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>%s</Name><Prefix>%s</Prefix>"
               "<Marker>%s</Marker><MaxKeys>%d</MaxKeys><Delimiter>%s</Delimiter><IsTruncated>%s</IsTruncated>"
               % (self.bucket, prefix, marker, max_keys, delimiter, "true" if truncated else "false")]
        if truncated:
            out.append("<NextMarker>%s</NextMarker>" % last)
        for key in contents:
            obj = state["objects"][self.bucket + "/" + key]
            stamp = obj.get("iso") or time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(obj["mtime"]))
            out.append("<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>%s</ETag><Type>Normal</Type>"
                       "<Size>%d</Size><StorageClass>Standard</StorageClass></Contents>"
                       % (key, stamp, obj["etag"], len(obj["data"])))
        for common in prefixes:
            out.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % common)
        out.append("</ListBucketResult>")
        self.reply(200, "".join(out).encode(), [("Content-Type", "application/xml")])

    def control(self, what, query):
        with lock:
            if what == "fail-part":
                state["fail_parts"][int(query["number"])] = (int(query.get("status", "400")), query.get("code", "InvalidPart"),
                                                             query.get("message", "part refused"))
            elif what == "seed":
                # One object, or count objects <key><100000+i>.dcm of 1 + i % 3 bytes.
                count = int(query.get("count", "0"))
                seeds = [(query["key"], int(query.get("size", "0")))] if not count else \
                    [("%s%d.dcm" % (query["key"], 100000 + i), 1 + i % 3) for i in range(count)]
                for name, size in seeds:
                    data = (bytes(range(251)) * (size // 251 + 1))[:size]  # byte i is i % 251
                    state["objects"][self.bucket + "/" + name] = {
                        "data": data, "etag": '"%s"' % hashlib.md5(data).hexdigest().upper(), "md5": "",
                        "mtime": time.time(), "iso": query.get("mtime")}
            elif what == "elsewhere":
                state["elsewhere"] = query.get("endpoint", "")
            elif what == "stall":
                state["stall"] = float(query.get("seconds", "60"))
                state["stall_times"] = int(query.get("times", "1"))
            elif what == "log":
                return self.reply(200, "".join(line + "\n" for line in state["log"]).encode())
            elif what == "uploads":
                return self.reply(200, "".join("%s %s %d\n" % (upload_id, upload["key"], len(upload["parts"]))
                                               for upload_id, upload in state["uploads"].items()).encode())
            elif what == "reset":
                state["objects"].clear(); state["uploads"].clear(); state["log"].clear(); state["fail_parts"].clear()
                state["stall"] = state["stall_times"] = 0
                state["elsewhere"] = ""
        self.reply(200, b"ok")

    do_GET = do_PUT = do_POST = do_DELETE = do_HEAD = handle_any


def main():
    cert, key, key_id, secret = sys.argv[1:5]
    server = Server(("127.0.0.1", 0), Handler)
    server.key_id, server.secret = key_id, secret
    server.open = sys.argv[5:6] == ["open"]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
