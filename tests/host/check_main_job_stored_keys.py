"""The main job (scripts/main_job.py over the built tree) on an S3 store (s3rver) whose keys are only
in its server.ini, enciphered as the job writes them: count_stored deciphers them with su_tool and
lists the bucket, and a run started without the keys in its environment prints the count of the
objects in the store, never the secret. The job also says once, at its start, where the library's
logs are and the command that reads them, and that command reads them."""
import glob
import os
import shlex
import subprocess
import sys
import tempfile

import botocore.config
import botocore.session

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job_run import MainJob, build  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
from store_settings import (KEY_ID_VARIABLE, SECRET_VARIABLE, StoreSettings, count_stored, deciphered,  # noqa: E402
                            enciphered, server_ini_values, update_server_ini)

ENDPOINT = os.environ["S3_ENDPOINT"]
# s3rver's only account; the secret is what must not show.
KEY_ID = SECRET = "S3RVER"
SU_TOOL = os.path.join(os.environ["BIN_DIR"], "su_tool")
LOGS_LINE = "The library's logs are in "
checks = Checks()
check = checks.check

# The job's environment has no keys: they come from server.ini alone.
for name in (KEY_ID_VARIABLE, SECRET_VARIABLE):
    os.environ.pop(name, None)
bucket = botocore.session.get_session().create_client(
    "s3", endpoint_url=ENDPOINT, aws_access_key_id=KEY_ID, aws_secret_access_key=SECRET, region_name="us-east-1",
    config=botocore.config.Config(s3={"addressing_style": "path"}))
bucket.put_object(Bucket="dicom-test", Key="earlier/object.dcm", Body=b"an object stored before")

with tempfile.TemporaryDirectory() as scratch:
    run = os.path.join(scratch, "run")
    ini = os.path.join(run, "conf", "server.ini")
    os.makedirs(os.path.dirname(ini))
    update_server_ini(ini, "http://127.0.0.1:1/", StoreSettings("s3", ENDPOINT, "dicom-test", KEY_ID, SECRET),
                      encipher=lambda text: enciphered(SU_TOOL, text))
    settings = server_ini_values(ini)
    check(all(settings.get(key, "").startswith("ENC:") for key in ("OSSAccessKey", "OSSAccessSecret")),
          "the keys are kept enciphered")
    check(count_stored(run, settings, {}, decipher=lambda value: deciphered(SU_TOOL, value)) == 1,
          "count_stored deciphers the keys and counts the bucket")
    check(count_stored(run, settings, {}) is None, "without a decipher the enciphered keys are not used as they are")

    job = MainJob(run, free_port(), os.path.join(scratch, "job.err"), check)
    try:
        check(wait_for(lambda: "objects in the store: 1\n" in job.lines, timeout=30),
              "the job counts the bucket with the keys of server.ini: %r" % job.lines[-3:])
        logs_lines = [line for line in job.lines if line.startswith(LOGS_LINE)]
        check(len(logs_lines) == 1, "where the logs are is said once: %r" % logs_lines)
        folder, command = logs_lines[0][len(LOGS_LINE):].strip().split("; read one with: ") if logs_lines else ("", "")
        check(folder == os.path.join(run, "Logs") + "/", "the logs are in the run folder's Logs: %r" % folder)
        check(wait_for(lambda: glob.glob(os.path.join(run, "Logs", "*.log")), timeout=15), "the library logs")
        words = shlex.split(command)
        check(words[-1:] == ["FILE"] and os.path.samefile(words[0], os.path.join(build, "bin", "logdecode")),
              "the command is the build's logdecode: %r" % command)
        for path in glob.glob(os.path.join(run, "Logs", "*.log")):
            read = subprocess.run(words[:-1] + [path], capture_output=True, text=True)
            check(read.returncode == 0 and read.stdout.strip(), "the command reads %s: %s" % (path, read.stderr))
    finally:
        job.stop()
    with open(os.path.join(scratch, "job.err")) as err:
        said = "".join(job.lines) + err.read()
    check(SECRET not in said, "the secret is neither printed nor logged")

checks.finish("main job with enciphered store keys ok")
