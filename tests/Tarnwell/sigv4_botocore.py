#!/usr/bin/env python3
"""Our SigV4 signing against botocore: for each request the library makes (object PUT, GET with a
range, HEAD, DELETE, listing, the multipart steps, a presigned URL), botocore's own S3 serializer
builds the URL from the bucket, the key and the parameters (so our path and query encoding is
compared with botocore's, not with itself), our URL must equal it, and botocore's signer signs
that request with our headers and body at the same moment: the canonical request, the string to
sign and the signature must be equal. Usage: sigv4_botocore.py SIGN_TOOL"""
import json
import os
import subprocess
import sys
import tempfile
from urllib.parse import parse_qsl, urlsplit, urlunsplit

import botocore.session
from botocore import serialize
from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest, create_request_object, prepare_request_dict
from botocore.credentials import Credentials
from botocore.utils import switch_to_virtual_host_style

TOOL = sys.argv[1]
SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
DATE = "20261214T101112Z"
CREDS = Credentials("AKIDEXAMPLE", SECRET)
failures = 0
MODEL = botocore.session.get_session().get_service_model("s3")
SERIALIZER = serialize.create_serializer(MODEL.metadata["protocol"], include_validation=False)


def botocore_url(endpoint, bucket, operation, params, path_style):
    """The URL botocore's serializer makes for the operation (virtual-hosted unless path_style)."""
    request_dict = SERIALIZER.serialize_to_request(dict(params, Bucket=bucket), MODEL.operation_model(operation))
    prepare_request_dict(request_dict, endpoint_url=endpoint if "://" in endpoint else "https://" + endpoint)
    request = create_request_object(request_dict)
    if not path_style:
        switch_to_virtual_host_style(request, "s3v4")
    return request.url


def same_url(name, ours_url, theirs):
    """Equal URLs; the query compared as a list of parameters (their order is free on the wire)."""
    global failures
    a, b = urlsplit(ours_url), urlsplit(theirs)
    if (a.scheme, a.netloc, a.path) != (b.scheme, b.netloc, b.path) or \
            sorted(parse_qsl(a.query, keep_blank_values=True)) != sorted(parse_qsl(b.query, keep_blank_values=True)):
        failures += 1
        print("MISMATCH %s: url\n ours:     %r\n botocore: %r" % (name, ours_url, theirs))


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


def header_case(name, endpoint, bucket, method, key, operation, params, query=(), headers=(), body=b""):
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
    # botocore's serializer makes the URL from the bucket, key and parameters; its signer signs
    # that request with our extra headers and body, working out the host, payload hash and date.
    url = botocore_url(endpoint, bucket, operation, dict(params, **({"Key": key} if key else {})), mine["path_style"])
    same_url(name, mine["url"], url)
    request = AWSRequest(method=method, url=url, headers=dict(headers), data=body)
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
    url = botocore_url(endpoint, bucket, "GetObject", {"Key": key}, mine["path_style"])
    request = AWSRequest(method="GET", url=url)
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
# Keys whose path encoding is easy to get wrong: spaces, CJK, sub-delimiters, a tab, a literal
# "%20", "~" and a precomposed accent.
ODD_KEYS = ["dir with space/中文 + = & ~ ; , 'quote'.dcm", "a b/c  d.dcm", "影像/检查/图像.dcm", "!*()$@:/x!*()$@:.dcm",
            "tab\there.dcm", "literal%20percent/%2F%.dcm", "~tilde/café~é.dcm"]
ODD = ODD_KEYS[0]
UPLOAD_ID = "a1b2/c3+d4=="
body = bytes(range(256)) * 40
xml = b"<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag></Part></CompleteMultipartUpload>"

for endpoint, bucket in ((LOCAL, "dicom-test"), (AWS, "clinic-bucket"), ("https://localhost", "Upper_Case.bucket")):
    tag = "%s %s" % (endpoint, bucket)
    header_case("PUT " + tag, endpoint, bucket, "PUT", KEY, "PutObject", {}, body=body)
    for odd in ODD_KEYS:
        header_case("PUT %r %s" % (odd, tag), endpoint, bucket, "PUT", odd, "PutObject", {}, body=b"x")
        header_case("HEAD %r %s" % (odd, tag), endpoint, bucket, "HEAD", odd, "HeadObject", {})
        presign_case("presign %r %s" % (odd, tag), endpoint, bucket, odd, 60)
    header_case("PUT empty " + tag, endpoint, bucket, "PUT", KEY, "PutObject", {})
    header_case("GET range " + tag, endpoint, bucket, "GET", KEY, "GetObject", {}, headers=[("range", "bytes=1048576-2097151")])
    header_case("DELETE " + tag, endpoint, bucket, "DELETE", KEY, "DeleteObject", {})
    header_case("LIST " + tag, endpoint, bucket, "GET", "", "ListObjectsV2", {"Prefix": "a b/c+d/", "ContinuationToken": "1/x=y+z"},
                query=[("list-type", "2"), ("prefix", "a b/c+d/"), ("continuation-token", "1/x=y+z")])
    header_case("initiate " + tag, endpoint, bucket, "POST", KEY, "CreateMultipartUpload", {}, query=[("uploads", "")])
    header_case("upload part " + tag, endpoint, bucket, "PUT", KEY, "UploadPart", {"PartNumber": 3, "UploadId": UPLOAD_ID},
                query=[("partNumber", "3"), ("uploadId", UPLOAD_ID)], body=body)
    header_case("complete " + tag, endpoint, bucket, "POST", KEY, "CompleteMultipartUpload", {"UploadId": UPLOAD_ID},
                query=[("uploadId", UPLOAD_ID)], headers=[("content-type", "application/xml")], body=xml)
    header_case("abort " + tag, endpoint, bucket, "DELETE", KEY, "AbortMultipartUpload", {"UploadId": UPLOAD_ID},
                query=[("uploadId", UPLOAD_ID)])
    presign_case("presign " + tag, endpoint, bucket, KEY, 3600)

if failures:
    sys.exit(1)
print("URLs and signatures agree with botocore")
