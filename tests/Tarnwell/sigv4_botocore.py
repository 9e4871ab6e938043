#!/usr/bin/env python3
"""Our SigV4 signing against botocore's signer: for each request the library makes (object PUT,
GET with a range, HEAD, DELETE, listing, the multipart steps, a presigned URL), botocore signs
the same method, URL, headers and body at the same moment, and the canonical request, the string
to sign and the signature must be equal. Usage: sigv4_botocore.py SIGN_TOOL"""
import json
import os
import subprocess
import sys
import tempfile
from urllib.parse import urlsplit, urlunsplit

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

TOOL = sys.argv[1]
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
DATE = "20261214T101112Z"
CREDS = Credentials("AKIDEXAMPLE", SECRET)
failures = 0


def ours(endpoint, bucket, method, key, extra):
    env = dict(os.environ, SIGN_SECRET=SECRET)
    out = subprocess.run([TOOL, endpoint, bucket, "-", DATE, method, key] + extra, env=env,
                         check=True, capture_output=True).stdout
    return json.loads(out)


def compare(name, mine, cr, sts, sig, url=None):
    global failures
    pairs = [("canonical request", mine["canonical_request"], cr), ("string to sign", mine["string_to_sign"], sts),
             ("signature", mine["signature"], sig)]
    if url is not None:
        pairs.append(("url", mine["url"], url))
    for what, a, b in pairs:
        if a != b:
            failures += 1
            print("MISMATCH %s: %s\n ours:     %r\n botocore: %r" % (name, what, a, b))


def header_case(name, endpoint, bucket, method, key, query=(), headers=(), body=b""):
    extra = []
    for n, v in query:
        extra += ["q", n, v]
    for n, v in headers:
        extra += ["h", n, v]
    path = None
    if body:
        fd, path = tempfile.mkstemp()
        os.write(fd, body)
        os.close(fd)
        extra += ["body", path]
    mine = ours(endpoint, bucket, method, key, extra)
    if path:
        os.unlink(path)
    # botocore sees the request as it goes on the wire: our URL, our extra headers, our body; it
    # works out the host, the payload hash and the date itself.
    request = AWSRequest(method=method, url=mine["url"], headers=dict(headers), data=body)
    request.context["timestamp"] = DATE
    auth = S3SigV4Auth(CREDS, "s3", mine["region"])
    auth._modify_request_before_signing(request)
    cr = auth.canonical_request(request)
    sts = auth.string_to_sign(request, cr)
    compare(name, mine, cr, sts, auth.signature(sts, request))
    sent = {n: v for n, v in mine["headers"]}
    expected_auth = "AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=%s, Signature=%s" % (
        auth.scope(request), auth.signed_headers(auth.headers_to_sign(request)), auth.signature(sts, request))
    if sent.get("authorization") != expected_auth:
        global failures
        failures += 1
        print("MISMATCH %s: authorization\n ours:     %r\n botocore: %r" % (name, sent.get("authorization"), expected_auth))


def presign_case(name, endpoint, bucket, key, seconds):
    mine = ours(endpoint, bucket, "GET", key, ["presign", str(seconds)])
    parts = urlsplit(mine["url"])
    request = AWSRequest(method="GET", url=urlunsplit((parts.scheme, parts.netloc, parts.path, "", "")))
    request.context["timestamp"] = DATE
    auth = S3SigV4QueryAuth(CREDS, "s3", mine["region"], expires=seconds)
    auth._modify_request_before_signing(request)
    cr = auth.canonical_request(request)
    sts = auth.string_to_sign(request, cr)
    sig = auth.signature(sts, request)
    compare(name, mine, cr, sts, sig, request.url + "&X-Amz-Signature=" + sig)


LOCAL = "http://127.0.0.1:4568"
AWS = "s3.eu-central-1.amazonaws.com"
KEY = "33/49/0/43/1.2.840.1/1.2.3/4.5.dcm"
ODD = "dir with space/中文 + = & ~ ; , 'quote'.dcm"
body = bytes(range(256)) * 40
xml = b"<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag></Part></CompleteMultipartUpload>"

for endpoint, bucket in ((LOCAL, "dicom-test"), (AWS, "clinic-bucket"), ("https://localhost", "Upper_Case.bucket")):
    tag = "%s %s" % (endpoint, bucket)
    header_case("PUT " + tag, endpoint, bucket, "PUT", KEY, body=body)
    header_case("PUT odd key " + tag, endpoint, bucket, "PUT", ODD, body=b"x")
    header_case("PUT empty " + tag, endpoint, bucket, "PUT", KEY)
    header_case("GET range " + tag, endpoint, bucket, "GET", KEY, headers=[("range", "bytes=1048576-2097151")])
    header_case("HEAD " + tag, endpoint, bucket, "HEAD", ODD)
    header_case("DELETE " + tag, endpoint, bucket, "DELETE", KEY)
    header_case("LIST " + tag, endpoint, bucket, "GET", "",
                query=[("list-type", "2"), ("prefix", "a b/c+d/"), ("continuation-token", "1/x=y+z")])
    header_case("initiate " + tag, endpoint, bucket, "POST", KEY, query=[("uploads", "")])
    header_case("upload part " + tag, endpoint, bucket, "PUT", KEY,
                query=[("partNumber", "3"), ("uploadId", "a1b2/c3+d4==")], body=body)
    header_case("complete " + tag, endpoint, bucket, "POST", KEY, query=[("uploadId", "a1b2/c3+d4==")],
                headers=[("content-type", "application/xml")], body=xml)
    header_case("abort " + tag, endpoint, bucket, "DELETE", KEY, query=[("uploadId", "a1b2/c3+d4==")])
    presign_case("presign " + tag, endpoint, bucket, KEY, 3600)
    presign_case("presign odd " + tag, endpoint, bucket, ODD, 60)

if failures:
    sys.exit(1)
print("signatures agree with botocore")
