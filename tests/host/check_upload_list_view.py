"""An "UploadList" view opened by Carvelin over libStrandel.so from a scratch module folder with the
nine button images: the view opens, follows its parent, answers, closes and opens again, and the
host ends cleanly (under ASan this also checks the list's teardown)."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin  # noqa: E402
from PIL import Image  # noqa: E402

bin_dir = os.environ["BIN_DIR"]
library = os.path.join(bin_dir, "..", "lib", "libStrandel.so")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


with tempfile.TemporaryDirectory() as module:
    shutil.copy(library, os.path.join(module, "libStrandel.so"))
    os.mkdir(os.path.join(module, "icon"))
    for kind in ("start", "stop", "delete"):
        for n in range(3):
            Image.new("RGBA", (16, 16), (40 * n, 90, 200, 255)).save(os.path.join(module, "icon", "%s%d.png" % (kind, n)))
    host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(module, "libStrandel.so"))
    host.request("parent", id=0, x=10, y=10, width=500, height=300)
    for attempt in range(2):
        view = host.request("open", mode="UploadList", parent=0)["view"]
        check(view, "UploadList view opened (%d)" % attempt)
        check(host.request("execute", view=view, command={"command": 999})["reply"] == "null", "999 -> null")
        shot = host.request("snapshot", view=view)
        check((shot["width"], shot["height"]) == (500, 300), "view follows its parent: %r" % shot)
        host.request("close", view=view)
    check(host.quit() == 0, "Carvelin ended cleanly")

print("FAILED: %d" % len(failures) if failures else "upload-list view checks passed")
sys.exit(1 if failures else 0)
