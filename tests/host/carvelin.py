"""Driver of the stand-in host Carvelin for the view checks: starts it on a library, sends one
request per line, reads the answer line of each and collects the views' notification lines,
waiting for them with time-outs."""
import glob
import json
import os
import queue
import socket
import subprocess
import threading
import time


class Carvelin:
    def __init__(self, carvelin, library, prefix=()):
        """prefix: a command that runs Carvelin (setpriv with rights taken away, say)."""
        self.proc = subprocess.Popen([*prefix, carvelin, "--lib", library], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.answers = queue.Queue()
        self.callbacks = []
        self.lock = threading.Condition()
        self.ready = None
        threading.Thread(target=self._read, daemon=True).start()
        self.ready = self._next_answer(10, key="event")
        if not self.ready.get("loaded", True):
            self.proc.wait(timeout=10)
            raise RuntimeError("Carvelin could not load %s: %s" % (library, self.ready.get("error")))

    def _read(self):
        for line in self.proc.stdout:
            item = json.loads(line)
            if item.get("event") == "callback":
                with self.lock:
                    self.callbacks.append(item)
                    self.lock.notify_all()
            else:
                self.answers.put(item)
        self.answers.put(None)

    def _next_answer(self, timeout, key="answer"):
        item = self.answers.get(timeout=timeout)
        if item is None:
            # Its output ended: say how the process did (a negative status names the signal).
            try:
                status = self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                status = "still running"
            raise RuntimeError("Carvelin ended, exit status %s" % (status,))
        if key not in item:
            raise RuntimeError("Carvelin answered out of turn: %r" % (item,))
        return item

    def request(self, name, timeout=10, **fields):
        fields["request"] = name
        self.proc.stdin.write(json.dumps(fields, ensure_ascii=False) + "\n")
        self.proc.stdin.flush()
        answer = self._next_answer(timeout)
        if answer["answer"] != name:
            raise RuntimeError("answer to %s expected, got %r" % (name, answer))
        return answer

    def mark(self):
        """How many notifications came so far: a wait_callback since it sees only those after."""
        with self.lock:
            return len(self.callbacks)

    def wait_callback(self, predicate, timeout=5, since=0):
        """The first notification (from the since-th on) that satisfies the predicate; None after
        the time-out. A view's id is its address, which a view opened after one closed may have
        again: a wait for a new view's notification starts at a mark taken before it was opened."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for item in self.callbacks[since:]:
                    if predicate(item):
                        return item
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def quit(self):
        try:
            self.request("quit")
        finally:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        return self.proc.returncode


class Checks:
    """The failures of one check script: check() records and prints each, finish() prints the
    summary and ends the script with 1 when anything failed."""

    def __init__(self):
        self.failures = []

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
            print("FAIL:", what)

    def finish(self, passed):
        import sys
        print("FAILED: %d" % len(self.failures) if self.failures else passed)
        sys.exit(1 if self.failures else 0)


def wait_for(predicate, timeout=5):
    """Polls the predicate until it holds or the time-out has passed; its last result."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def running(program):
    """Process ids running the program (its full path)."""
    found = []
    for exe in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.readlink(exe) == program:
                found.append(int(exe.split("/")[2]))
        except OSError:
            pass
    return found


def watches(pid, folder):
    """True once the process holds an inotify watch on folder (its fdinfo names the inode)."""
    inode = " ino:%x " % os.stat(folder).st_ino
    for info in glob.glob("/proc/%d/fdinfo/*" % pid):
        try:
            with open(info) as f:
                if any(line.startswith("inotify wd:") and inode in line for line in f):
                    return True
        except OSError:
            pass
    return False


def library_paths():
    """The bin folder of the build and the shared library in it."""
    bin_dir = os.environ["BIN_DIR"]
    return bin_dir, os.path.join(bin_dir, "..", "lib", "libStrandel.so")


def free_port():
    """A loopback port where nothing listens at the moment."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_fake():
    """Starts the fake work server; its process and base address."""
    fake = subprocess.Popen(["/usr/bin/python3", os.path.join(os.environ["SOURCE_DIR"], "tests", "fakes", "http_fake.py")],
                            stdout=subprocess.PIPE, text=True)
    return fake, "http://127.0.0.1:%s" % fake.stdout.readline().strip()
