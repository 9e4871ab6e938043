"""Several senders at once from one address (a gateway, a modality sending in parallel): the main
job (scripts/main_job.py: Carvelin, the list's Storage SCP, the debug store) runs on the disk that
keeps only what was flushed (flushed_disk.py), and several storescu at once from 127.0.0.1 each
send associations of a few CT slices, one after the other, every association a study of its own
whose Patient ID is the association's calling AE title.
Between them and the SCP a proxy passes every byte on, and when the SCP's answer to a release
comes, it first marks the moment on the disk, which logs what a power cut then would keep. For
every association whose release was answered, each of its objects (its file, with content and a
name in its folder) and its journal line were on the disk at that moment. No cut is made: the
disk's log says what one would have kept.

PARALLEL_RELEASES_SENDERS and PARALLEL_RELEASES_ROUNDS set the number of senders (4) and of
associations each sends (8)."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.environ["SOURCE_DIR"], "scripts"))
from carvelin import Checks, free_port  # noqa: E402
from flushed_disk import FlushedDisk  # noqa: E402
from main_job import prepare  # noqa: E402
from main_job_run import DCMTK, MainJob, build, write_study  # noqa: E402

checks = Checks()
check = checks.check
SENDERS = int(os.environ.get("PARALLEL_RELEASES_SENDERS", "4"))
ROUNDS = int(os.environ.get("PARALLEL_RELEASES_ROUNDS", "8"))
SLICES = 4
JOURNAL_SUFFIX = "_intake.txt"
A_RELEASE_RP = 0x06


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class MarkingProxy:
    """Passes every byte between the senders and the SCP on; an answer to a release waits until the
    disk has logged the moment it came, under the association's calling AE title."""

    def __init__(self, node_port, disk):
        self.node_port, self.disk = node_port, disk
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self._listener.close()

    def _accept(self):
        while True:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            node = socket.create_connection(("127.0.0.1", self.node_port))
            for s in (client, node):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            calling = {}
            threading.Thread(target=self._upstream, args=(client, node, calling), daemon=True).start()
            threading.Thread(target=self._downstream, args=(node, client, calling), daemon=True).start()

    @staticmethod
    def _upstream(client, node, calling):
        try:
            # The A-ASSOCIATE-RQ: its calling AE title is at bytes 26 to 42.
            head = read_exactly(client, 42)
            if head is None:
                return
            calling["title"] = head[26:42].decode("ascii").strip()
            node.sendall(head)
            while True:
                chunk = client.recv(65536)
                if not chunk:
                    break
                node.sendall(chunk)
        except OSError:
            pass
        finally:
            MarkingProxy._shut(client, node)

    def _downstream(self, node, client, calling):
        try:
            while True:
                head = read_exactly(node, 6)
                body = head and read_exactly(node, int.from_bytes(head[2:6], "big"))
                if body is None:
                    break
                if head[0] == A_RELEASE_RP:
                    os.path.exists(self.disk.mark_path(calling.get("title", "?")))
                client.sendall(head + body)
        except OSError:
            pass
        finally:
            MarkingProxy._shut(client, node)

    @staticmethod
    def _shut(*sockets):
        for s in sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def send(port, title, folder):
    """storescu sends the folder's files over one association; whether it saw them all stored and
    the association released."""
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    done = subprocess.run(["storescu", "-v", "-aet", title, "-aec", "STORAGE_AE", "127.0.0.1", str(port)] + files,
                          env=DCMTK, capture_output=True, text=True, timeout=120)
    stored = done.stdout.count("Received Store Response (Success)") + done.stderr.count("Received Store Response (Success)")
    return done.returncode == 0 and stored == len(files)


with tempfile.TemporaryDirectory() as scratch:
    disk = FlushedDisk(scratch, answer_log=os.path.join(scratch, "answers.log"), log_text_of=[JOURNAL_SUFFIX])
    prepare(build, os.path.join(disk.backing, "run"), "http://127.0.0.1:9", None)
    disk.mount()
    job = proxy = None
    released = []
    try:
        job = MainJob(os.path.join(disk.mount_point, "run"), free_port(), os.path.join(scratch, "run.err"), check)
        proxy = MarkingProxy(job.port, disk)

        def sender(index):
            for round_ in range(ROUNDS):
                title = "PAR%dA%d" % (index, round_)
                folder = os.path.join(scratch, title)
                write_study(folder, SLICES, title)
                if send(proxy.port, title, folder):
                    released.append(title)

        threads = [threading.Thread(target=sender, args=(i,)) for i in range(SENDERS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        check(len(released) == SENDERS * ROUNDS,
              "every association stored and released: %d of %d" % (len(released), SENDERS * ROUNDS))

        marks = disk.marks()
        check(sorted(m["mark"] for m in marks) == sorted(released),
              "the disk marked each answered release once: %d marks for %d releases" % (len(marks), len(released)))
        early = []
        for mark in marks:
            # The association's objects are known by their Patient ID (the intake may derive new
            # UIDs): their journal lines on the disk, and the files those name.
            title = mark["mark"]
            kept = {os.path.basename(path) for path in mark["kept"]}
            lines = [json.loads(line) for text in mark["texts"].values() for line in text.splitlines() if line.strip()]
            files = {os.path.basename(line["file"]) for line in lines if line.get("PatientID") == title}
            if len(files) != SLICES:
                early.append("%s: %d of %d journal lines on the disk" % (title, len(files), SLICES))
            early += ["%s: object %s not on the disk" % (title, name) for name in sorted(files - kept)]
        check(not early, "every answered release had its objects and journal lines on the disk: %d answered early: %s"
              % (len(early), early[:8]))
        job.stop()
        job = None
        disk.unmount(cut=False)
    finally:
        if proxy:
            proxy.close()
        if job and job.proc.poll() is None:
            job.stop()
        disk.release()

checks.finish("%d associations from one address, %d at a time: every answered release was durable"
              % (len(released), SENDERS))
