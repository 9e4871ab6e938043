"""The run command as the README gives it (scripts/main_job.py, a clinic doctor's login): findscu
queries its Worklist SCP and gets the work-server fake's cases of today, each with its name, ID,
sex, accession number and the scheduled step's Modality (which the README's findscu asks for) as
dcmdump reads them; a CT study sent to its Storage SCP meanwhile
reaches the store."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts"))
from carvelin import Checks, free_port, wait_for  # noqa: E402
from main_job import WORKLIST_CASES  # noqa: E402
from main_job_run import DCMTK, MainJob, stored, write_study  # noqa: E402

checks = Checks()
check = checks.check
SLICES = 3
FIELDS = ("PatientName", "PatientID", "PatientSex", "AccessionNumber", "Modality")


def element(dump, keyword):
    found = re.search(r"\[([^\]]*)\]\s+#\s+\d+,\s+\d+\s+%s\b" % keyword, dump)
    return found.group(1) if found else None


with tempfile.TemporaryDirectory() as scratch:
    run, port, worklist_port = os.path.join(scratch, "run"), free_port(), free_port()
    job = MainJob(run, port, os.path.join(scratch, "job.err"), check, options=["--worklist-port", str(worklist_port)],
                  account="clinic")
    try:
        printed = "".join(job.lines)
        check("findscu -W -aec WORKLIST_AE" in printed and str(worklist_port) in printed,
              "the findscu command is printed: %s" % printed[-600:])
        out = os.path.join(scratch, "answers")
        os.makedirs(out)
        found = subprocess.run(["findscu", "-W", "-X", "-od", out, "-aec", "WORKLIST_AE", "-k", "PatientName=",
                                "-k", "PatientID=", "-k", "PatientSex=", "-k", "AccessionNumber=",
                                "-k", "ScheduledProcedureStepSequence[0].Modality=", "127.0.0.1", str(worklist_port)],
                               env=DCMTK, capture_output=True, text=True)
        check(found.returncode == 0, "findscu: %s" % found.stderr[-500:])
        answers = []
        for name in sorted(os.listdir(out)):
            dump = subprocess.run(["dcmdump", "+U8", os.path.join(out, name)], capture_output=True, text=True).stdout
            answers.append({key: element(dump, key) for key in FIELDS})
        wanted = [{key: case[key] for key in FIELDS} for case in WORKLIST_CASES]
        key = lambda a: a["PatientID"] or ""  # noqa: E731
        check(sorted(answers, key=key) == sorted(wanted, key=key), "the fake's cases answered whole: %r" % answers)

        folder = os.path.join(scratch, "study")
        write_study(folder, SLICES)
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                              env=DCMTK, capture_output=True, text=True)
        check(sent.returncode == 0, "storescu: %s" % sent.stderr[-500:])
        check(wait_for(lambda: stored(run) == SLICES, timeout=90), "the study reaches the store: %d" % stored(run))
    finally:
        job.stop()

checks.finish("the run command answers worklist queries with the work server's cases")
