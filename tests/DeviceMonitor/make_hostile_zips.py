"""Writes ZIP archives whose entries try to leave their destination or to exhaust the disk."""
import stat
import sys
import zipfile

out = sys.argv[1]


def simple(name, entries):
    with zipfile.ZipFile("%s/%s.zip" % (out, name), "w") as z:
        for entry, data in entries:
            z.writestr(entry, data)


def link(name, entries):
    with zipfile.ZipFile("%s/%s.zip" % (out, name), "w") as z:
        for entry, target, is_link in entries:
            info = zipfile.ZipInfo(entry)
            if is_link:
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, target)


simple("dotdot", [("../x", b"escaped")])
simple("absolute", [("/abs", b"escaped")])
simple("backslash", [("a\\..\\..\\x", b"escaped")])
simple("drive", [("C:\\x", b"escaped")])
link("symlink", [("link", "/etc", True)])
link("through_link", [("dir", "..", True), ("dir/x", "escaped", False)])
with zipfile.ZipFile(out + "/many.zip", "w") as z:
    for i in range(300):
        z.writestr("f%03d.txt" % i, b"x")
with zipfile.ZipFile(out + "/bomb.zip", "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    chunk = b"\0" * (16 << 20)
    with z.open("zeros.bin", "w", force_zip64=True) as f:
        for _ in range(64):  # 1 GiB of zeros
            f.write(chunk)
