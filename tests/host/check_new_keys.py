"""A store that refuses the keys of server.ini (s3rver, an access key it does not know), read as the
upload list draws its rows: two studies sent at once, each row says to check the keys; once the right keys are written into
server.ini while the host runs, both refused jobs go within a minute without a new login, and their
objects reach the bucket. The library runs in real time: the refused job's pause of an hour with the
same keys never comes into it, the written file alone lets the job go."""
import os
import subprocess
import sys
import tempfile
import time

import botocore.config
import botocore.session

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port  # noqa: E402
from main_job_run import DCMTK, HostedMainJob, source_dir, write_study  # noqa: E402

sys.path.insert(0, os.path.join(source_dir, "scripts"))
from store_settings import StoreSettings, read_lines  # noqa: E402

S3 = os.environ["S3_ENDPOINT"]
BUCKET_NAME = "dicom-test"
BUCKET = botocore.session.get_session().create_client(
    "s3", endpoint_url=S3, aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER", region_name="us-east-1",
    config=botocore.config.Config(s3={"addressing_style": "path"}, retries={"max_attempts": 1}))
KEYS_REFUSED = "请检查密钥"
FINISHED = "完成"
checks = Checks()
check = checks.check


def stored_keys():
    keys = set()
    for page in BUCKET.get_paginator("list_objects_v2").paginate(Bucket=BUCKET_NAME):
        keys.update(item["Key"] for item in page.get("Contents", []))
    return keys


def set_server_value(ini, key, value):
    """key=value in section [server] of the file, every other line as it was (a clinic's editor)."""
    lines = [("%s=%s" % (key, value)) if line.split("=", 1)[0].strip() == key else line
             for line in read_lines(ini)]
    with open(ini + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(ini + ".tmp", 0o600)
    os.replace(ini + ".tmp", ini)


with tempfile.TemporaryDirectory() as scratch:
    run, port = os.path.join(scratch, "run"), free_port()
    studies = [os.path.join(scratch, name) for name in ("study-a", "study-b")]
    for study in studies:
        write_study(study, 3)
    before = stored_keys()
    job = HostedMainJob(run, port, store=StoreSettings("s3", S3, BUCKET_NAME, "NOT-A-KEY", "S3RVER"), time_scale="1")
    try:
        out = subprocess.run(["storescu", "-aec", "STORAGE_AE", "127.0.0.1", str(port)] +
                             sorted(os.path.join(study, n) for study in studies for n in os.listdir(study)),
                             env=DCMTK, capture_output=True, text=True)
        check(out.returncode == 0, "storescu: %s" % out.stderr[-500:])
        refused = job.wait_drawn(lambda texts: sum(KEYS_REFUSED in t for t in texts) >= 2, timeout=90)
        check(refused is not None, "both rows say the keys were refused: %r" % getattr(job, "last_drawn", None))
        # The clinic writes the right key into server.ini; nobody logs in again.
        set_server_value(os.path.join(run, "conf", "server.ini"), "OSSAccessKey", "S3RVER")
        mended = time.monotonic()
        done = job.wait_drawn(lambda texts: sum(FINISHED in t for t in texts) >= 2, timeout=60)
        check(done is not None, "both refused jobs go within a minute of the new key: %r" %
              getattr(job, "last_drawn", None))
        print("new key: the jobs finished %.0f s after the key was written" % (time.monotonic() - mended))
        new = stored_keys() - before
        check(len(new) == 6, "the two studies' six objects are in the bucket: %r" % sorted(new))
    finally:
        job.stop()

checks.finish("new keys in server.ini taken by a refused job's next try")
