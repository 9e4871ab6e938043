"""The upload list's command replies as the host sees them: an "UploadList" view opened by Carvelin
over libStrandel.so in a scratch module folder (with Faldmere beside it), driven with the host's
command texts. Replies are compared as whole texts; the unknown-command lines are read back from
the library's log; the device import's watcher is looked for in /proc."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from carvelin import Carvelin, Checks, library_paths, running, wait_for  # noqa: E402

bin_dir, library = library_paths()
checks = Checks()
check = checks.check


with tempfile.TemporaryDirectory() as root:
    module = os.path.join(root, "module")
    shared = os.path.join(root, "shared")
    export = os.path.join(root, "export")
    os.makedirs(module)
    os.makedirs(export)
    os.makedirs(os.path.join(root, "run"), mode=0o700)
    os.environ["XDG_RUNTIME_DIR"] = os.path.join(root, "run")
    shutil.copy(library, os.path.join(module, "libStrandel.so"))
    faldmere = os.path.join(module, "Faldmere")
    shutil.copy(os.path.join(bin_dir, "Faldmere"), faldmere)
    host = Carvelin(os.path.join(bin_dir, "Carvelin"), os.path.join(module, "libStrandel.so"))
    host.request("parent", id=0, x=0, y=0, width=500, height=300)
    view = host.request("open", mode="UploadList", parent=0)["view"]
    check(view, "UploadList view opened")

    def run(command, text=None):
        if text is not None:
            return host.request("execute", view=view, text=text)["reply"]
        return host.request("execute", view=view, command=command)["reply"]

    def same(command, expected, what):
        reply = run(command)
        check(reply == expected, "%s: %r, expected %r" % (what, reply, expected))

    temp0 = os.path.join(root, "temp0")
    same({"command": 146}, '{"path":"%s"}' % temp0, "146 without a folder")
    check(os.path.isdir(temp0), "temp0 created")
    same({"command": 146}, '{"path":"%s"}' % temp0, "146 again")

    same({"command": 143, "startup": False, "path": shared}, '{"state":true}', "143 startup false")
    same({"command": 149, "startup": True, "path": export, "device": "Vatech"},
         '{"state":false,"message":"需要先启用 [共享目录] 监听服务！"}', "149 without a listener")
    same({"command": 143, "startup": True, "path": ""},
         '{"state":false,"message":"服务启动失败，共享目录不能为空！"}', "143 empty path")
    same({"command": 143, "startup": True, "path": shared},
         '{"state":true,"startup":true,"message":"共享目录 (%s) ，等待接收中..."}' % shared, "143 with a path")
    check(os.path.isdir(shared), "shared folder created")
    same({"command": 144, "path": shared}, "null", "144 while listening")
    same({"command": 146}, '{"path":"%s"}' % shared, "146 with the shared folder")

    missing = os.path.join(root, "missing")
    same({"command": 149, "startup": True, "path": missing, "device": "Vatech"},
         '{"state":false,"message":"设备存储目录不存在:%s"}' % missing, "149 refused by the monitor")
    same({"command": 149, "startup": True, "path": export, "device": "Vatech", "history": False},
         '{"state":true,"startup":true,"message":"同步影像 Vatech(%s) ，等待接收中..."}' % export, "149 started")
    check(wait_for(lambda: len(running(faldmere)) == 1), "the watcher runs: %r" % running(faldmere))
    same({"command": 152}, "null", "152")
    same({"command": 151}, '{"message":"影像同步已停止！"}', "151")
    check(wait_for(lambda: not running(faldmere)), "151 ended the watcher")

    same({"command": 145}, '{"message":"共享目录 监听已停止！"}', "145")
    same({"command": 145}, '{"message":"共享目录 监听已停止！"}', "145 with nothing listening")

    same({"command": 999}, "null", "999")
    check(run(None, text="not json {") == "null", "unparsable text -> null")

    # 132 with the device import running: it returns soon and the watcher is gone.
    run({"command": 143, "startup": True, "path": shared})
    run({"command": 149, "startup": True, "path": export, "device": "Vatech"})
    check(wait_for(lambda: len(running(faldmere)) == 1), "the watcher runs again")
    began = time.monotonic()
    same({"command": 132}, "null", "132")
    check(time.monotonic() - began < 5, "132 returned in %.1f s" % (time.monotonic() - began))
    check(not running(faldmere), "132 stopped the device import")

    host.request("close", view=view)
    check(host.quit() == 0, "Carvelin ended cleanly")
    for pid in running(faldmere):
        os.kill(pid, 9)

    logs = glob.glob(os.path.join(module, "Logs", "*.log"))
    decoded = subprocess.run([os.path.join(bin_dir, "logdecode")] + logs, capture_output=True, text=True).stdout
    check('unknown command, json: {"command":999}' in decoded, "999 logged")
    check("unknown command, json: null" in decoded, "unparsable text logged as null")

checks.finish("list command checks passed")
