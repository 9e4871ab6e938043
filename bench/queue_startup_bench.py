#!/usr/bin/python3
"""The host's start-up over a queue folder of finished CT studies: 800 against 100. The queue folder
is the product's own: the main job (scripts/main_job.py's set-up, debug store, the work-server fake)
receives one CT study through storescu and finishes it; its records (the list entry, the job's
record and whatever else the queue keeps for it) are then repeated under new Study Instance UIDs
up to the count. Each round starts the stand-in host Carvelin on that folder, logs in, opens the
upload list and starts the Storage SCP; timed from the host's start until the SCP takes a
connection, and until the list's reload has told the host its count of open jobs (message 321),
which it does once the reload has ended.

The host's resident memory is read once the list has loaded: a finished study's row costs what it
shows, not its slices' lists, so the memory per study does not grow with the slices.

A copy of the 100 studies' folder whose list file counts the largest number it can hold and whose
records each mark an object at a nine-digit index (damage on the disk) is timed in each round too.

Prints each round's figures, the best of the rounds per count, the ratio 800/100 (the queue's
size should cost little before the SCP listens, and the list should load within twice the time),
the same ratio of the median list loads, that of the damaged copy's median list load to the
undamaged one's, and the host's memory per count with what each further study adds.
Usage: bench/queue_startup_bench.py [build dir]. STARTUP_ROUNDS sets the rounds (3), STARTUP_SLICES
the slices of the study (389, a CBCT volume)."""
import glob
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
os.environ.setdefault("SOURCE_DIR", ROOT)
os.environ.setdefault("BIN_DIR", os.path.join(BUILD, "bin"))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(ROOT, "tests", "host"))
import main_job  # noqa: E402
from carvelin import Carvelin, free_port, wait_for  # noqa: E402
from main_job_run import DCMTK, stored, write_study  # noqa: E402

ROUNDS = int(os.environ.get("STARTUP_ROUNDS", "3"))
SLICES = int(os.environ.get("STARTUP_SLICES", "389"))
COUNTS = (100, 800)


def read_text(path):
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return raw.decode("utf-16"), "utf-16"
    return raw.decode("utf-8"), "utf-8"


def write_text(path, text, encoding):
    with open(path, "wb") as f:
        f.write(text.encode(encoding))


def resident_mb(pid):
    """The process's resident memory now, in MB."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def start_host(run, port):
    """Carvelin on the run's library, logged in, its list open and its SCP on the port; the host,
    the seconds until the SCP took a connection and until the list's final reload message, and
    its resident memory then (MB)."""
    library = os.path.join(run, "libStrandel.so")
    listening = []

    def knock(started):
        while not listening and time.monotonic() - started < 120:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    listening.append(time.monotonic() - started)
            except OSError:
                time.sleep(0.005)

    started = time.monotonic()
    knocker = threading.Thread(target=knock, args=(started,))
    knocker.start()
    host = Carvelin(os.path.join(BUILD, "bin", "Carvelin"), library)
    view, _, first = main_job.open_list(host, run, port, account="mobile")

    def loaded(c):
        if c["view"] != view:
            return False
        message = json.loads(c["text"])
        return message.get("command") == 321

    found = host.wait_callback(loaded, timeout=120)
    list_time = time.monotonic() - started
    knocker.join()
    if found is None or not listening:
        raise RuntimeError("the host did not start: listening %r, list loaded %r" % (listening, found))
    return host, listening[0], list_time, resident_mb(host.proc.pid)


def seed(run, base):
    """The main job finishes one CT study; the queue folder holding its records."""
    main_job.prepare(BUILD, run, base, None)
    port = free_port()
    host, _, _, _ = start_host(run, port)
    try:
        folder = os.path.join(run, "..", "study")
        write_study(folder, SLICES, patient_id="startup")
        sent = subprocess.run(["storescu", "-aec", "STORAGE_AE", "+sd", "127.0.0.1", str(port), folder],
                              env=DCMTK, capture_output=True, text=True)
        if sent.returncode != 0:
            raise RuntimeError("storescu: %s" % sent.stderr)
        if not wait_for(lambda: stored(run) >= SLICES and finished_records(run), timeout=300):
            raise RuntimeError("the study did not finish: %d stored" % stored(run))
    finally:
        host.quit()
    return finished_records(run)


def finished_records(run):
    """The queue folders holding a finished job's record."""
    found = []
    for path in glob.glob(os.path.join(run, "**", "*_data.ini"), recursive=True):
        if re.search(r"^\s*Finished\s*=\s*(1|true)", read_text(path)[0], re.M | re.I):
            found.append(os.path.dirname(path))
    return found


def grow(queue, count):
    """Repeats the queue's one finished study under new UIDs until the list holds count."""
    listing = os.path.join(queue, "datalist.ini")
    text, encoding = read_text(listing)
    uid = re.search(r"^\s*0\s*=\s*(\S+)\s*$", text, re.M).group(1)
    own = [name for name in os.listdir(queue) if uid in name]
    for n in range(1, count):
        new_uid = "%s.%d" % (uid, n)
        for name in own:
            source, target = os.path.join(queue, name), os.path.join(queue, name.replace(uid, new_uid))
            if os.path.isdir(source):
                shutil.copytree(source, target)
                continue
            try:
                content, enc = read_text(source)
                write_text(target, content.replace(uid, new_uid), enc)
            except UnicodeDecodeError:
                shutil.copyfile(source, target)
    lines = [line for line in text.splitlines() if not re.match(r"^\s*(\d+|size)\s*=", line)]
    at = next(i for i, line in enumerate(lines) if line.strip().lower() == "[list]")
    lines[at + 1:at + 1] = ["%d=%s" % (n, uid if n == 0 else "%s.%d" % (uid, n)) for n in range(count)]
    info = next(i for i, line in enumerate(lines) if line.strip().lower() == "[info]")
    lines.insert(info + 1, "size=%d" % count)
    write_text(listing, "\r\n".join(lines) + "\r\n", encoding)


def damage(queue):
    """The list file's count the largest number it can hold, and every record marking an object at
    a nine-digit index, as damage on the disk may leave them."""
    listing = os.path.join(queue, "datalist.ini")
    text, encoding = read_text(listing)
    write_text(listing, re.sub(r"(?m)^size=\d+", "size=2147483647", text), encoding)
    for path in glob.glob(os.path.join(queue, "*_data.ini")):
        text, encoding = read_text(path)
        write_text(path, text.replace("[FilesUpState]\r\n", "[FilesUpState]\r\n999999999=TRUE\r\n"), encoding)


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(top, name)) for top, _, names in os.walk(folder) for name in names)


def main():
    fake, base = main_job.start_fake()
    try:
        with tempfile.TemporaryDirectory() as scratch:
            template = os.path.join(scratch, "template")
            queues = seed(template, base)
            if len(queues) != 1:
                raise RuntimeError("one queue folder expected: %r" % queues)
            relative = os.path.relpath(queues[0], template)
            runs = {}
            for count in COUNTS:
                runs[count] = os.path.join(scratch, "run%d" % count)
                shutil.copytree(template, runs[count], symlinks=True)
                shutil.rmtree(os.path.join(runs[count], "debug"), ignore_errors=True)
                grow(os.path.join(runs[count], relative), count)
                print("%d finished studies of %d slices: queue folder %.1f MB"
                      % (count, SLICES, folder_bytes(os.path.join(runs[count], relative)) / 1e6), flush=True)
            damaged = os.path.join(scratch, "damaged")
            shutil.copytree(runs[COUNTS[0]], damaged, symlinks=True)
            damage(os.path.join(damaged, relative))
            best = {}
            loads = {}
            memory = {}
            for r in range(ROUNDS):
                host, _, loaded, resident = start_host(damaged, free_port())
                host.quit()
                print("round %d, %d studies, damaged: list loaded after %.3f s, host %.1f MB"
                      % (r + 1, COUNTS[0], loaded, resident), flush=True)
                loads.setdefault("damaged", []).append(loaded)
                for count in COUNTS:
                    host, listens, loaded, resident = start_host(runs[count], free_port())
                    host.quit()
                    print("round %d, %d studies: SCP listening after %.3f s, list loaded after %.3f s, host %.1f MB"
                          % (r + 1, count, listens, loaded, resident), flush=True)
                    old = best.get(count, (listens, loaded))
                    best[count] = (min(old[0], listens), min(old[1], loaded))
                    loads.setdefault(count, []).append(loaded)
                    memory[count] = min(memory.get(count, resident), resident)
            for count in COUNTS:
                print("best, %d studies: SCP listening %.3f s, list loaded %.3f s, host %.1f MB"
                      % (count, *best[count], memory[count]))
            print("ratio 800/100: SCP listening %.2f, list loaded %.2f"
                  % (best[800][0] / best[100][0], best[800][1] / best[100][1]))
            # One lucky start of the smaller count moves the ratio of the bests: the medians say it too.
            print("ratio 800/100 of the median list loads: %.2f (%.3f s / %.3f s)"
                  % (statistics.median(loads[800]) / statistics.median(loads[100]),
                     statistics.median(loads[800]), statistics.median(loads[100])))
            # The same studies with their list file and records damaged load in about the same time.
            print("ratio damaged/undamaged of the median list loads of %d studies: %.2f (%.3f s / %.3f s)"
                  % (COUNTS[0], statistics.median(loads["damaged"]) / statistics.median(loads[COUNTS[0]]),
                     statistics.median(loads["damaged"]), statistics.median(loads[COUNTS[0]])))
            print("host memory 800/100: %.1f MB / %.1f MB, %.1f KB more per finished study of %d slices"
                  % (memory[800], memory[100], (memory[800] - memory[100]) * 1024 / (800 - 100), SLICES))
    finally:
        fake.kill()
        fake.wait()


if __name__ == "__main__":
    main()
