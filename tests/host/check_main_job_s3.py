"""The main job (scripts/main_job.py over the built tree) with s3rver as its store, a busy morning
scaled down: four devices send at once with storescu -R as the job prints it (a CT series, DX
images large enough for multipart uploads, intra-oral images in JPEG-LS and MR slices) while
objects are dropped into the shared folder. Every object reaches the bucket once with the pixels
sent (gdcminfo --md5sum of what botocore reads back), the study count reaches zero open jobs, the
job's own "objects in the store" line counts the bucket, and a server.ini the user edited keeps
its lines across runs."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import botocore.config
import botocore.session
import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, MainJob  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
from store_settings import read_lines  # noqa: E402

import pydicom  # noqa: E402
from pydicom.uid import generate_uid  # noqa: E402

ENDPOINT = os.environ["S3_ENDPOINT"]
BUCKET = botocore.session.get_session().create_client(
    "s3", endpoint_url=ENDPOINT, aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER", region_name="us-east-1",
    config=botocore.config.Config(s3={"addressing_style": "path"}))
STORE = ["--store", "s3", "--endpoint", ENDPOINT, "--bucket", "dicom-test"]
KEYS = {"STRANDEL_STORE_KEY_ID": "S3RVER", "STRANDEL_STORE_SECRET": "S3RVER"}
checks = Checks()
check = checks.check


def pixel_md5(path):
    out = subprocess.run(["gdcminfo", "--md5sum", path], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        if line.strip().lower().startswith("md5sum:"):
            return line.split(":", 1)[1].strip()
    return None


def images(folder, count, modality, side, sop_class, seed):
    """count 16-bit images of one new study, each with its own samples."""
    os.makedirs(folder)
    rng = np.random.default_rng(seed)
    study, series = generate_uid(), generate_uid()
    source = pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))
    for i in range(count):
        ds = source.copy()
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = sop_class
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.Modality = study, series, modality
        ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
        ds.InstanceNumber = i + 1
        ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"] if modality == "CT" else ["ORIGINAL", "PRIMARY"]
        ds.ImagePositionPatient = [0.0, 0.0, float(i)]
        ds.Rows = ds.Columns = side
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 12, 11, 0
        ds.PixelData = rng.integers(0, 4096, side * side, dtype=np.uint16).tobytes()
        ds.save_as(os.path.join(folder, "%s%02d.dcm" % (modality.lower(), i)))


def listing():
    keys = []
    for page in BUCKET.get_paginator("list_objects_v2").paginate(Bucket="dicom-test"):
        keys += [item["Key"] for item in page.get("Contents", [])]
    return keys


def send(folder, port, results, options):
    out = subprocess.run(["storescu", "-R"] + options + ["-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                         env=DCMTK, capture_output=True, text=True)
    results.append((folder, out.returncode, out.stderr[-500:]))


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    os.makedirs(os.path.join(run, "conf"))
    # The user's own line in server.ini stays through the runs.
    with open(os.path.join(run, "conf", "server.ini"), "w") as f:
        f.write("[server]\nMode=DEBUG\nUserNote=kept\n")
    sent = os.path.join(scratch, "sent")
    images(os.path.join(sent, "ct"), 30, "CT", 64, "1.2.840.10008.5.1.4.1.1.2", 0)
    images(os.path.join(sent, "dx"), 3, "DX", 1200, "1.2.840.10008.5.1.4.1.1.1.1", 1)
    images(os.path.join(sent, "io-raw"), 6, "IO", 256, "1.2.840.10008.5.1.4.1.1.1.3", 2)
    images(os.path.join(sent, "mr"), 12, "MR", 128, "1.2.840.10008.5.1.4.1.1.4", 3)
    images(os.path.join(sent, "drop"), 8, "DX", 200, "1.2.840.10008.5.1.4.1.1.1.1", 4)
    os.makedirs(os.path.join(sent, "io"))
    for name in sorted(os.listdir(os.path.join(sent, "io-raw"))):
        subprocess.run(["dcmcjpls", "+el", os.path.join(sent, "io-raw", name), os.path.join(sent, "io", name)], check=True)
    shutil.rmtree(os.path.join(sent, "io-raw"))
    expected = {}
    for folder, _, files in os.walk(sent):
        for name in files:
            expected.setdefault(pixel_md5(os.path.join(folder, name)), []).append(name)
    total = sum(len(v) for v in expected.values())
    check(len(expected) == total, "each object has its own samples")

    job = MainJob(run, port, os.path.join(scratch, "job.err"), check, options=STORE, env=KEYS)
    try:
        check(any(line.startswith("  TCP_NODELAY=1 storescu -R ") for line in job.lines), "the -R command is printed")
        check(os.path.isfile(os.path.join(run, "libTarnwell.so")), "the S3 library lies in the module folder")
        results = []
        # The JPEG-LS device adds the option of its syntax, as the printed hint says.
        senders = [threading.Thread(target=send, args=(os.path.join(sent, name), port, results, options))
                   for name, options in (("ct", []), ("dx", []), ("io", ["-xt"]), ("mr", []))]
        for sender in senders:
            sender.start()
        shared = os.path.join(run, "shared")
        for name in sorted(os.listdir(os.path.join(sent, "drop"))):
            temporary = os.path.join(shared, "." + name + ".part")
            shutil.copy(os.path.join(sent, "drop", name), temporary)
            os.rename(temporary, os.path.join(shared, name))
        for sender in senders:
            sender.join()
        for folder, code, err in results:
            check(code == 0, "storescu %s: %s" % (os.path.basename(folder), err))
        check(wait_for(lambda: len(listing()) >= total, timeout=90), "%d of %d objects in the bucket" % (len(listing()), total))
        check(wait_for(lambda: job.open_jobs() == 0, timeout=60), "no open job left: %r" % job.open_jobs())
        # The job lists the bucket every few seconds, each time with a new client.
        check(wait_for(lambda: "objects in the store: %d\n" % total in job.lines, timeout=60),
              "the job counts the bucket: %r" % [line for line in job.lines if "objects in the store" in line][-3:])
        keys = listing()
        check(len(keys) == total, "each object once: %d keys for %d objects" % (len(keys), total))
        found = {}
        copy = os.path.join(scratch, "copy.dcm")
        for key in keys:
            with open(copy, "wb") as f:
                f.write(BUCKET.get_object(Bucket="dicom-test", Key=key)["Body"].read())
            digest = pixel_md5(copy)
            found[digest] = found.get(digest, 0) + 1
        missing = [names for digest, names in expected.items() if found.get(digest) != 1]
        check(not missing, "pixels of every object read back once; not so for %r" % missing[:5])
    finally:
        job.stop()
    lines = read_lines(os.path.join(run, "conf", "server.ini"))
    check("UserNote=kept" in lines and "OSSType=AWSS3" in lines, "server.ini keeps the user's lines: %r" % lines)
    check(os.stat(os.path.join(run, "conf", "server.ini")).st_mode & 0o077 == 0, "server.ini is the owner's only")
    keys = [line for line in lines if line.startswith(("OSSAccessKey=", "OSSAccessSecret="))]
    check(len(keys) == 2 and all(line.split("=", 1)[1].startswith("ENC:") for line in keys),
          "the store's keys are kept enciphered: %r" % [line.split("=", 1)[0] for line in keys])
    again = MainJob(run, free_port(), os.path.join(scratch, "again.err"), check)
    try:
        check(any("the bucket dicom-test at " + ENDPOINT in line for line in again.lines),
              "a run without --store keeps the S3 store: %r" % again.lines)
    finally:
        again.stop()

checks.finish("main job on s3rver ok")
