"""The upload list's buttons as the host drives them: Carvelin opens an "UploadList" view over
libStrandel.so in a scratch module folder whose queue folder holds two seeded job records (one
finished, one failed) named by datalist.ini. After the reload the pointer over a delete button is
the hand; delete on the finished row removes it at once, with no question to the host, and its
records and list line go; the row body shows the arrow."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, library_paths, wait_for  # noqa: E402

bin_dir, library = library_paths()
IDC_ARROW, IDC_HAND = 32512, 32649
checks = Checks()
check = checks.check


def write_ini(path, sections):
    """An INI file as the library writes them: UTF-16 LE with a byte-order mark, CR LF lines."""
    lines = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines.extend("%s=%s" % (k, v) for k, v in keys.items())
    with open(path, "wb") as out:
        out.write(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))


def read_ini_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-16")


with tempfile.TemporaryDirectory() as module:
    shutil.copy(library, os.path.join(module, "libStrandel.so"))
    shutil.copytree(os.path.join(bin_dir, "..", "lib", "icon"), os.path.join(module, "icon"))
    queue = os.path.join(module, "tempfile")
    os.makedirs(queue)
    now = time.strftime("%Y-%m-%d %H:%M:%S")
    seeded = {"1.2.826.0.1.3680043.1.1": ("3", "完成者"), "1.2.826.0.1.3680043.1.2": ("-1", "失败者")}
    for uid, (state, name) in seeded.items():
        record = {"state": state, "StudyInstanceUID": uid, "StudyUID": uid, "PatientName": name, "Modality": "CT",
                  "UpdateTime": now, "FileSize": "1", "DataSize": "1024"}
        if state == "3":
            record.update({"Finish": "TRUE", "FinishTime": now})
        else:
            record["ErrorInfo"] = "上传失败"
        write_ini(os.path.join(queue, uid + "_State.ini"), {"info": record})
        write_ini(os.path.join(queue, uid + "_data.ini"), {"info": {"StudyInstanceUID": uid, "size": "0"}})
    uids = list(seeded)
    write_ini(os.path.join(queue, "datalist.ini"), {"info": {"size": "2"}, "list": {"0": uids[0], "1": uids[1]}})

    host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(module, "libStrandel.so"))
    host.request("parent", id=0, x=0, y=0, width=800, height=300)
    view = host.request("open", mode="UploadList", parent=0)["view"]
    check(view, "UploadList view opened")
    # The reload reports through 3511 and ends with the seeded rows; the newest (the failed job) on
    # top, the finished one in the second row (y 55 to 110). The delete buttons lie at x 690 to 710.
    deadline = time.monotonic() + 10
    cursor = None
    while time.monotonic() < deadline:
        host.request("mouse", parent=0, type="move", x=700, y=82)
        cursor = host.request("cursor", parent=0)["cursor"]
        if cursor == IDC_HAND:
            break
        time.sleep(0.05)
    check(cursor == IDC_HAND, "the hand over the finished row's delete button: %r" % cursor)
    host.request("mouse", parent=0, type="move", x=200, y=82)
    check(host.request("cursor", parent=0)["cursor"] == IDC_ARROW, "the arrow over the row body")

    host.request("mouse", parent=0, type="move", x=700, y=82)
    host.request("mouse", parent=0, type="down", button="left", x=700, y=82)
    host.request("mouse", parent=0, type="up", button="left", x=700, y=82)
    listed = os.path.join(queue, "datalist.ini")
    gone = wait_for(lambda: not os.path.exists(os.path.join(queue, uids[0] + "_State.ini")), timeout=5)
    check(gone, "the finished job's records are deleted")
    text = read_ini_text(listed)
    check("size=1" in text and uids[0] not in text and uids[1] in text, "datalist.ini lists the failed job only: %r" % text)
    check(host.wait_callback(lambda c: '"command":117' in c["text"], timeout=0.5) is None,
          "no question to the host for a finished row")
    check(host.quit() == 0, "Carvelin ended cleanly")

checks.finish("upload-list pointer checks passed")
