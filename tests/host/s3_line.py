"""The S3 store of the host checks that go through the fault proxy (tests/WebService/s3_fault_proxy.py
in front of s3rver): large objects to send, the proxy's rules and log, and what the bucket holds."""
import io
import json
import os
import re

import botocore.config
import botocore.exceptions
import botocore.session
import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import JPEGBaseline8Bit, generate_uid

from carvelin import wait_for

S3 = os.environ["S3_ENDPOINT"]
PROXY = os.environ["S3_FAULT_ENDPOINT"]
RULES = os.environ["S3_FAULT_RULES"]
STORE_DIR = os.environ["S3_STORE_DIR"]
BUCKET_NAME = "dicom-test"
BUCKET = botocore.session.get_session().create_client(
    "s3", endpoint_url=S3, aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER", region_name="us-east-1",
    config=botocore.config.Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))
PART = 5 << 20
# The longest wait for a large object's first part: the list's work on it before (storing it,
# compressing it whole) is all CPU.
BEFORE_FIRST_PART = 600


def big_object(path, name, frames, side=1024):
    """A native 8-bit multi-frame secondary capture of a new study, random samples (they do not
    shrink in the syntax the list stores them in), the patient name; its size."""
    ds = Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7.2"
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Modality, ds.PatientName, ds.PatientID = "OT", name, name
    ds.Rows = ds.Columns = side
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.NumberOfFrames = frames
    ds.PixelData = np.random.default_rng().integers(0, 256, frames * side * side, dtype=np.uint8).tobytes()
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = ds.SOPClassUID, ds.SOPInstanceUID
    meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.file_meta = meta
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return os.path.getsize(path)


def small_study(folder, name, count, size=1 << 20):
    """count encapsulated objects of one new study of the patient name (random JPEG-framed bytes of
    about size each, which go up as they are, each in one PUT), written into folder; the pixel data
    of each, in the order of their files."""
    os.makedirs(folder, exist_ok=True)
    study, series = generate_uid(), generate_uid()
    pixels = []
    for i in range(count):
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = JPEGBaseline8Bit
        ds = Dataset()
        ds.file_meta = meta
        ds.is_little_endian, ds.is_implicit_VR = True, False
        ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.Modality, ds.PatientName, ds.PatientID = "OT", name, name.replace("^", "")[:16]
        ds.InstanceNumber = i + 1
        ds.Rows = ds.Columns = 64
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
        ds.PixelData = encapsulate([b"\xff\xd8" + os.urandom(size) + b"\xff\xd9"])
        ds["PixelData"].is_undefined_length = True
        ds.save_as(os.path.join(folder, "%03d.dcm" % i), write_like_original=False)
        pixels.append(ds.PixelData)
    return pixels


def stored_pixels(keys):
    """The patient name and the pixel data of each object of the bucket under the keys, read back
    through the store's own GET."""
    found = []
    for key in keys:
        body = BUCKET.get_object(Bucket=BUCKET_NAME, Key=key)["Body"].read()
        ds = pydicom.dcmread(io.BytesIO(body))
        found.append((str(ds.PatientName), ds.PixelData))
    return found


def set_rules(rate, *faults):
    """The proxy's rules: the faults first, then a line of rate bytes a second for everything else."""
    rules = list(faults) + [{"id": "line", "action": "throttle", "rate": rate, "times": 10 ** 9}]
    with open(RULES + ".tmp", "w") as f:
        json.dump(rules, f)
    os.replace(RULES + ".tmp", RULES)


def proxy_log():
    try:
        with open(RULES + ".log") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def part_puts(lines):
    """The part numbers of the part uploads among the proxy's log lines, in their order."""
    return [int(m.group(1)) for m in (re.match(r"PUT \S*[?&]partNumber=(\d+)&", line) for line in lines) if m]


def wait_for_parts(mark, count, what, check, line_timeout=180):
    """Waits until the proxy has passed count more part uploads after its first mark log lines, and
    checks that they came. Before its first part the list stores the object, reads it whole and
    compresses it (64 MiB of native frames take minutes of CPU on a busy machine): that wait has a
    deadline of its own, fit for such a machine; the parts then go at the line's pace, counted from
    the first one."""
    began = wait_for(lambda: part_puts(proxy_log()[mark:]), timeout=BEFORE_FIRST_PART)
    check(began, "%s: the upload in parts sent its first part" % what)
    went = began and wait_for(lambda: len(part_puts(proxy_log()[mark:])) >= count, timeout=line_timeout)
    check(went, "%s: %d parts went up" % (what, count))
    return went


def pending_uploads():
    """Uploads in parts begun on the store and neither completed nor aborted: the store's own
    listing, or s3rver's folder of them where s3rver does not list them."""
    try:
        return len(BUCKET.list_multipart_uploads(Bucket=BUCKET_NAME).get("Uploads", []))
    except botocore.exceptions.ClientError as e:
        if e.response.get("Error", {}).get("Code") != "NotImplemented":
            raise
    pending = 0
    for _, _, files in os.walk(os.path.join(STORE_DIR, BUCKET_NAME)):
        pending += "key" in files
    return pending


def stored_objects():
    """The bucket's objects, by key, with their sizes."""
    found = {}
    for page in BUCKET.get_paginator("list_objects_v2").paginate(Bucket=BUCKET_NAME):
        found.update((item["Key"], item["Size"]) for item in page.get("Contents", []))
    return found
