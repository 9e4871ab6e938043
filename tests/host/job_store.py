"""The object store a check of the main job runs against, named on the check's command line:
  debug   the run's local debug folder; it is out while a file stands in its place;
  s3      s3rver behind tests/WebService/s3_fault_proxy.py (tests/peers/s3_behind_proxy.sh starts
          both, once for the whole check); it is out while the proxy answers every request with
          the bare 503 of a gateway in front of the store.
What a check compares is read back from the store itself: the debug folder's files, or every key
of the bucket fetched with botocore straight from s3rver (not through the proxy)."""
import collections
import json
import os
import urllib.parse

import pydicom

from main_job_run import block_debug_store, unblock_debug_store

STORES = ("debug", "s3")


class DebugStore:
    options = ()
    env = None

    def __init__(self, run, scratch):
        self.run = run

    def block(self, begin_parts=False):
        block_debug_store(self.run)

    def unblock(self):
        unblock_debug_store(self.run)

    def objects(self):
        """The finished objects in the store, by name: a local file of each (an upload running
        again after a restart writes a temporary file beside the object it replaces)."""
        found = {}
        for top, _, names in os.walk(os.path.join(self.run, "debug")):
            found.update((os.path.join(top, n), os.path.join(top, n)) for n in names if n.endswith(".dcm"))
        return found

    def writes(self):
        """Each object's mark of its last write: an object stored again under the same name gets a
        new inode and modification time."""
        marks = {}
        for name, path in self.objects().items():
            try:
                st = os.stat(path)
            except FileNotFoundError:  # replaced while it was looked at
                continue
            marks[name] = (st.st_ino, st.st_mtime_ns)
        return marks

    def pending_uploads(self):
        return 0


class S3Store:
    def __init__(self, run, scratch):
        import s3_line
        self.line = s3_line
        self.options = ["--store", "s3", "--endpoint", s3_line.PROXY, "--bucket", s3_line.BUCKET_NAME]
        self.env = {"STRANDEL_STORE_KEY_ID": "S3RVER", "STRANDEL_STORE_SECRET": "S3RVER"}
        self.copies = os.path.join(scratch, "store-copies")
        os.makedirs(self.copies)
        self.fetched = {}  # (key, ETag) -> the local copy
        self.unblock()

    def rules(self, *rules):
        with open(self.line.RULES + ".tmp", "w") as f:
            json.dump(list(rules), f)
        os.replace(self.line.RULES + ".tmp", self.line.RULES)

    def block(self, begin_parts=False):
        """begin_parts: the starts of uploads in parts and their first parts still go through (an
        upload is then left begun on the store)."""
        through = [{"id": "begin-" + part, "method": method, "path": part, "action": "throttle", "rate": 10 ** 12,
                    "times": 10 ** 9} for method, part in (("POST", "?uploads"), ("PUT", "partNumber=1&"))]
        self.rules(*(through if begin_parts else []),
                   {"id": "store-out", "action": "status", "status": 503, "bare": True, "times": 10 ** 9})

    def unblock(self):
        self.rules()

    def objects(self):
        """Every key of the bucket, with a local copy of its bytes (fetched once per ETag)."""
        found = {}
        for page in self.line.BUCKET.get_paginator("list_objects_v2").paginate(Bucket=self.line.BUCKET_NAME):
            for item in page.get("Contents", []):
                key, tag = item["Key"], item["ETag"]
                if (key, tag) not in self.fetched:
                    copy = os.path.join(self.copies, "%d.dcm" % len(self.fetched))
                    with open(copy, "wb") as f:
                        f.write(self.line.BUCKET.get_object(Bucket=self.line.BUCKET_NAME, Key=key)["Body"].read())
                    self.fetched[(key, tag)] = copy
                found[key] = self.fetched[(key, tag)]
        return found

    def writes(self):
        """Each key's count of writes the store was asked for (a PUT of the object, or of one of
        its parts, or a start or completion of an upload in parts), as the proxy passed them."""
        prefix = "/%s/" % self.line.BUCKET_NAME
        marks = collections.Counter()
        for line in self.line.proxy_log():
            method, _, rest = line.partition(" ")
            path = rest.split(" ", 1)[0].split("?", 1)[0]
            if method in ("PUT", "POST") and path.startswith(prefix):
                marks[urllib.parse.unquote(path[len(prefix):])] += 1
        return dict(marks)

    def pending_uploads(self):
        return self.line.pending_uploads()


def store_named(name, run, scratch):
    return {"debug": DebugStore, "s3": S3Store}[name](run, scratch)


def stored_by_patient(store):
    """The store's objects read as DICOM: {Patient ID: {Instance Number: [(object name, local copy)]}},
    and the names of the objects that do not read as DICOM."""
    found = collections.defaultdict(lambda: collections.defaultdict(list))
    unreadable = []
    for name, path in store.objects().items():
        try:
            ds = pydicom.dcmread(path, stop_before_pixels=True)
            found[str(ds.PatientID)][int(ds.InstanceNumber)].append((name, path))
        except Exception:  # noqa: BLE001 -- an empty or cut object, or one replaced while it was read
            unreadable.append(name)
    return found, unreadable
