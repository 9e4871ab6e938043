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


SHELL_FOLDERS = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"


class Installation:
    def __init__(self, with_key=True, shell_folders=None):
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
        if shell_folders:
            sections[SHELL_FOLDERS] = {name: value.replace("<root>", self.root) for name, value in shell_folders.items()}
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


def start(inst, wrapper=()):
    """Starts the program (through wrapper) and returns it once its copy shows the confirm page."""
    program = subprocess.Popen(list(wrapper) + [os.path.join(inst.install, "uninstall")], env=inst.env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ended = program.wait(timeout=20) == 0
    return program, ended, read_until(program.stdout, "[ButtonCancel]")


def confirm_and_finish(inst, program):
    """Enter on the confirm page, then on the done page; returns what the copy showed meanwhile."""
    program.stdin.write(b"\n")
    program.stdin.flush()
    out = read_until(program.stdout, "[ButtonSuccess]")
    program.stdin.write(b"\n")
    program.stdin.flush()
    deadline = time.time() + 20
    while inst.copies() and time.time() < deadline:
        time.sleep(0.05)
    return out


def run_and_confirm():
    inst = Installation()
    try:
        program, ended, out = start(inst)
        check(ended, "run from the installation, the program ends at once")
        check("page 0" in out and "Sevrine - Vistrane卸载" in out, "its copy shows the confirm page")
        copies = inst.copies()
        check(len(copies) == 1, "one copy runs from the temporary folder")
        if copies:
            folder = os.path.dirname(copies[0][1])
            check(os.path.dirname(folder) == inst.temp and stat.S_IMODE(os.stat(folder).st_mode) == 0o700,
                  "the copy's folder is a private folder of the temporary folder")
        out = confirm_and_finish(inst, program)
        # The progress page shows at the first status tick while the worker still runs; a worker
        # that is done by then (a loaded machine can delay the tick) goes straight to page 2.
        check("page 2" in out and "Vistrane工具 已卸载" in out and out.find("page 1") < out.find("page 2"),
              "Enter shows the progress page, if the work outlasts a tick, then page 2")
        check(not os.path.exists(inst.install), "the installation is removed")
        check(not inst.copies(), "Enter on the done page ends the copy")
        check(os.listdir(inst.temp) == [], "the copy's folder and its logs are gone: %r" % os.listdir(inst.temp))
    finally:
        inst.clean()


def tree(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)


def make_outside(inst):
    outside = os.path.join(inst.root, "outside")
    for name in ("Carvelin/Carvelin.lnk", "Vistrane.lnk", "data/study.dcm"):
        os.makedirs(os.path.dirname(os.path.join(outside, name)), exist_ok=True)
        with open(os.path.join(outside, name), "w") as f:
            f.write("keep")
    return outside, tree(outside)


def run_with_dotdot_shell_folders():
    # Shell folders that climb out of their folder name the outside folder's shortcut and menu.
    inst = Installation(shell_folders={"Common Programs": "<root>/programs/../outside",
                                       "Common Desktop": "<root>/desktop/../outside"})
    try:
        outside, before = make_outside(inst)
        os.makedirs(os.path.join(inst.root, "programs"))
        os.makedirs(os.path.join(inst.root, "desktop"))
        program, _, _ = start(inst)
        confirm_and_finish(inst, program)
        check(not os.path.exists(inst.install), "with '..' shell folders the installation is still removed")
        check(tree(outside) == before, "'..' shell folders remove nothing outside: %r" % tree(outside))
    finally:
        inst.clean()


def run_with_dotdot_location():
    # An InstallLocation that climbs out and back in is refused: nothing is removed, and the done
    # page says so and names what is left instead of reporting the removal.
    inst = Installation()
    try:
        sections = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carvelin_is1": {
            "InstallLocation": os.path.join(inst.install, "..", "Carvelin")}}
        write_utf16_ini(os.path.join(inst.registry, "HKEY_LOCAL_MACHINE.ini"), sections)
        program, _, _ = start(inst)
        out = confirm_and_finish(inst, program)
        check(os.path.exists(os.path.join(inst.install, "Config", "DcmConfig.ini")), "a '..' location removes nothing")
        check("page 2" in out and "Vistrane工具 未能完全卸载" in out and "已卸载" not in out and
              "未能删除：" + os.path.join(inst.install, "..", "Carvelin") in out,
              "a '..' location shows the failure and what was left: %r" % out[-300:])
    finally:
        inst.clean()


def namespace_wrapper():
    """The command that runs a program in a mount namespace of its own, or None."""
    for wrapper in (["unshare", "-m", "--propagation", "private"], ["unshare", "-U", "-r", "-m"]):
        try:
            if subprocess.run(wrapper + ["true"], capture_output=True, timeout=10).returncode == 0:
                return wrapper
        except (OSError, subprocess.TimeoutExpired):
            pass
    return None


def run_with_bind_mount():
    wrapper = namespace_wrapper()
    if not wrapper:
        print("SKIP: mount namespaces are unavailable here (unshare -m failed): bind-mount case not run")
        return
    inst = Installation()
    try:
        outside, before = make_outside(inst)
        bound = os.path.join(inst.install, "Data")
        os.makedirs(bound)
        # The outside folder appears inside the installation through a bind mount of the same file
        # system; the mount lives as long as the program and its copy in their namespace.
        mount = ["sh", "-c", 'mount --bind "$0" "$1" && exec "$2"', outside, bound]
        program, _, out = start(inst, wrapper + mount + [])
        check("page 0" in out, "in a mount namespace the copy shows the confirm page")
        confirm_and_finish(inst, program)
        check(tree(outside) == before, "a bind mount inside the installation is not entered: %r" % tree(outside))
        check(not os.path.exists(os.path.join(inst.install, "Config", "DcmConfig.ini")),
              "the rest of the installation's files are removed")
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
run_with_dotdot_shell_folders()
run_with_dotdot_location()
run_with_bind_mount()
run_and_escape()
run_without_key()
rendered_pages()
print("uninstall: %d passed, %d failed" % (len(passes), len(failures)))
sys.exit(1 if failures else 0)
