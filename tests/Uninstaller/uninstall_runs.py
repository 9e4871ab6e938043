"""Runs the uninstall program in scratch folders and checks what it removes and shows."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from PIL import Image

BIN_DIR = sys.argv[1]
passes, failures = [], []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    (passes if condition else failures).append(what)


def write_utf16_ini(path, sections):
    text = "".join("[%s]\r\n" % name + "".join("%s=%s\r\n" % kv for kv in values.items())
                   for name, values in sections.items())
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))


class Installation:
    def __init__(self, with_key=True):
        self.root = tempfile.mkdtemp(prefix="uninstall_")
        self.install = os.path.join(self.root, "Program Files", "Carvelin")
        self.temp = os.path.join(self.root, "tmp")
        self.registry = os.path.join(self.root, "registry")
        os.makedirs(os.path.join(self.install, "Config"))
        os.makedirs(self.temp)
        shutil.copy(os.path.join(BIN_DIR, "uninstall"), self.install)
        with open(os.path.join(self.install, "Config", "DcmConfig.ini"), "w") as f:
            f.write("x")
        sections = {}
        if with_key:
            sections["SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carvelin_is1"] = {
                "InstallLocation": self.install}
        write_utf16_ini(os.path.join(self.registry, "HKEY_LOCAL_MACHINE.ini"), sections)
        self.env = dict(os.environ, STRANDEL_REGISTRY_ROOT=self.registry, TMPDIR=self.temp, STRANDEL_TIME_SCALE="20")

    def copies(self):
        found = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    exe = os.readlink("/proc/%s/exe" % pid)
                except OSError:
                    continue
                if exe.startswith(self.temp + "/"):
                    found.append((int(pid), exe))
        return found

    def clean(self):
        for pid, _ in self.copies():
            os.kill(pid, 9)
        shutil.rmtree(self.root, ignore_errors=True)


def read_until(stream, text, timeout=20):
    """Reads lines of the copy's output until one holds text; returns everything read."""
    seen = []
    deadline = time.time() + timeout
    os.set_blocking(stream.fileno(), False)
    buffer = b""
    while time.time() < deadline:
        try:
            chunk = os.read(stream.fileno(), 4096)
        except BlockingIOError:
            chunk = None
        if chunk:
            buffer += chunk
            if text.encode() in buffer:
                return buffer.decode("utf-8", "replace")
        elif chunk == b"":
            break
        time.sleep(0.02)
    return buffer.decode("utf-8", "replace")


def run_and_confirm():
    inst = Installation()
    try:
        program = subprocess.Popen([os.path.join(inst.install, "uninstall")], env=inst.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        check(program.wait(timeout=10) == 0, "run from the installation, the program ends at once")
        out = read_until(program.stdout, "[ButtonCancel]")
        check("page 0" in out and "Sevrine - Vistrane卸载" in out, "its copy shows the confirm page")
        copies = inst.copies()
        check(len(copies) == 1, "one copy runs from the temporary folder")
        if copies:
            folder = os.path.dirname(copies[0][1])
            check(os.path.dirname(folder) == inst.temp and stat.S_IMODE(os.stat(folder).st_mode) == 0o700,
                  "the copy's folder is a private folder of the temporary folder")
        program.stdin.write(b"\n")
        program.stdin.flush()
        out = read_until(program.stdout, "[ButtonSuccess]")
        check("page 1" in out and "page 2" in out and "Vistrane工具 已卸载" in out, "Enter shows pages 1 and 2")
        check(not os.path.exists(inst.install), "the installation is removed")
        program.stdin.write(b"\n")
        program.stdin.flush()
        deadline = time.time() + 10
        while inst.copies() and time.time() < deadline:
            time.sleep(0.05)
        check(not inst.copies(), "Enter on the done page ends the copy")
    finally:
        inst.clean()


def run_and_escape():
    inst = Installation()
    try:
        program = subprocess.Popen([os.path.join(inst.install, "uninstall")], env=inst.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        program.wait(timeout=10)
        read_until(program.stdout, "[ButtonCancel]")
        program.stdin.write(b"\x1b\n")
        program.stdin.flush()
        deadline = time.time() + 10
        while inst.copies() and time.time() < deadline:
            time.sleep(0.05)
        check(not inst.copies(), "Esc on the confirm page ends the copy")
        check(os.path.exists(os.path.join(inst.install, "Config", "DcmConfig.ini")), "Esc removes nothing")
    finally:
        inst.clean()


def run_without_key():
    inst = Installation(with_key=False)
    try:
        result = subprocess.run([os.path.join(inst.install, "uninstall")], env=inst.env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=10)
        time.sleep(0.3)
        check(result.returncode == 0 and not result.stdout and not inst.copies() and not os.listdir(inst.temp),
              "without the uninstall key the program ends at once and starts nothing")
    finally:
        inst.clean()


def rendered_pages():
    scratch = tempfile.mkdtemp(prefix="skin_")
    try:
        for page in (0, 1, 2):
            out = os.path.join(scratch, "page%d.png" % page)
            subprocess.run([os.path.join(BIN_DIR, "skin_render"), str(page), "40", out], check=True)
            image = Image.open(out)
            check(image.size == (800, 540), "page %d renders 800 x 540" % page)
        for value in (0, 40, 100):
            out = os.path.join(scratch, "bar%d.png" % value)
            subprocess.run([os.path.join(BIN_DIR, "skin_render"), "1", str(value), out], check=True)
            image = Image.open(out).convert("RGB")
            filled = sum(1 for x in range(19, 775) if image.getpixel((x, 376)) == (0x1A, 0x73, 0xE8))
            check(abs(filled - 756 * value // 100) <= 1, "the bar's filled width follows %d (%d px)" % (value, filled))
        image = Image.open(os.path.join(scratch, "page2.png")).convert("RGB")
        dark = sum(1 for x in range(225, 575) for y in range(271, 303) if sum(image.getpixel((x, y))) < 600)
        check(dark > 100, "the done page's text is drawn (%d dark pixels)" % dark)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


run_and_confirm()
run_and_escape()
run_without_key()
rendered_pages()
print("uninstall: %d passed, %d failed" % (len(passes), len(failures)))
sys.exit(1 if failures else 0)
