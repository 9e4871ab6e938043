"""Views opened by Carvelin through libStrandel.so loaded from a scratch module folder: the
single-view rule per parent with its logged refusal, replies of a view without content, a view that
follows its parent, and the barrier cases of the execute export."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin  # noqa: E402

bin_dir = os.environ["BIN_DIR"]
library = os.path.join(bin_dir, "..", "lib", "libStrandel.so")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


with tempfile.TemporaryDirectory() as module:
    lib_copy = os.path.join(module, "libStrandel.so")
    shutil.copy(library, lib_copy)
    host = Carvelin(os.path.join(bin_dir, "Carvelin"), lib_copy)
    check(host.ready["loaded"] and "IWinControl_Open" not in host.ready["missing"], "window exports bound")

    # A "Password" view: zero size, no content, every command not routed elsewhere gives "null".
    host.request("parent", id=0, x=100, y=50, width=300, height=200)
    view = host.request("open", mode="Password", parent=0)["view"]
    check(view, "Password view opened")
    check(host.request("execute", view=view, command={"command": 999})["reply"] == "null", "999 -> null")
    for routed in (110, 112, 122):
        check(host.request("execute", view=view, command={"command": routed})["reply"] == "null",
              "%d -> null" % routed)
    shot = host.request("snapshot", view=view)
    check((shot["width"], shot["height"]) == (0, 0), "Password view has zero size: %r" % shot)

    # One view per parent window; refused with the logged reason; after close a reopen works.
    check(host.request("open", mode="Password", parent=0)["view"] is None, "second view on one parent refused")
    host.request("close", view=view)
    again = host.request("open", mode="password", parent=0)["view"]
    check(again, "reopen after close")
    host.request("close", view=again)

    # Execute barrier cases: the null handle gives an empty text, unparsable text is command 0.
    check(host.request("execute", view=0, text="{}")["reply"] == "", "null handle -> empty text")
    other = host.request("open", mode="SomethingElse", parent=0)["view"]
    check(host.request("execute", view=other, text="not json {")["reply"] == "null", "unparsable -> null")

    # An unknown mode follows its parent: one 10 ms tick after a resize the window has the new
    # size; a move of the parent keeps it.
    check(host.request("snapshot", view=other)["width"] == 300, "follows the parent's size at open")
    host.request("parent", id=0, x=100, y=50, width=420, height=260)
    time.sleep(0.05)
    shot = host.request("snapshot", view=other, path=os.path.join(module, "other.png"))
    check((shot["width"], shot["height"]) == (420, 260), "size after resize: %r" % shot)
    check(shot["saved"], "snapshot saved as PNG")
    # Input reaches the view under the point; a view without content keeps the arrow cursor.
    check("error" not in host.request("mouse", parent=0, type="down", button="left", x=20, y=30), "mouse down")
    check("error" not in host.request("mouse", parent=0, type="up", button="left", x=20, y=30), "mouse up")
    check("error" not in host.request("mouse", parent=0, type="wheel", delta=-120, x=20, y=30), "wheel")
    check("error" not in host.request("key", parent=0, type="down", key=65, x=20, y=30), "key down")
    check("error" in host.request("mouse", parent=0, type="move", x=5000, y=30), "point outside the parent")
    host.request("cursorpos", x=130, y=90)
    check(host.request("cursor", parent=0)["cursor"] == 32512, "arrow cursor")
    host.request("parent", id=0, x=7, y=9, width=420, height=260)
    time.sleep(0.05)
    shot = host.request("snapshot", view=other)
    check((shot["width"], shot["height"]) == (420, 260), "size after move: %r" % shot)
    check(host.quit() == 0, "Carvelin ended cleanly")

    # The PNG as an independent reader sees it.
    from PIL import Image
    with Image.open(os.path.join(module, "other.png")) as image:
        check(image.size == (420, 260), "PNG size %r" % (image.size,))

    # The refusal went to the library's own log, in its module folder.
    logs = glob.glob(os.path.join(module, "Logs", "*.log"))
    decoded = subprocess.run([os.path.join(bin_dir, "logdecode")] + logs, capture_output=True, text=True).stdout
    check("不能在同一个窗口句柄上创建两个以上的对像:Password" in decoded, "refusal logged: %r" % decoded[-300:])

sys.exit(1 if failures else 0)
