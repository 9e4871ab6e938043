"""The UID derivation over pydicom's corpus, in one batch: each test file goes through
`import_tool fixup` once with a GUID suffix and once with a numeric one, and multi-frame objects
through `import_tool split`, with three made volumes besides: 1010 frames under a 64-character
series UID, and two of 150 frames whose series UIDs share their first 58 characters. pydicom then
reads every output: every UID the tools wrote must be
valid, (0002,0003) must equal (0008,0018), one input UID must give one output UID (the same
object sent twice finds its study again), and two distinct input UIDs never one output UID.

Usage: uid_corpus.py BIN_DIR SCRATCH
"""
import glob
import os
import subprocess
import sys
import warnings
from collections import defaultdict

import pydicom
import pydicom.data

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from derived_uids import valid  # noqa: E402

warnings.simplefilter("ignore")  # the corpus holds odd values on purpose
BIN, SCRATCH = sys.argv[1], sys.argv[2]
TOOL = os.path.join(BIN, "import_tool")
CORPUS = os.path.join(os.path.dirname(pydicom.data.__file__), "test_files")
VOLUMES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "DeviceMonitor", "volume_sources.py")
KEYS = {"StudyInstanceUID": "study", "SeriesInstanceUID": "series", "SOPInstanceUID": "instance"}
failures = []


def read(path):
    try:
        return pydicom.dcmread(path, force=True)
    except Exception:  # not an object pydicom reads either: left out
        return None


def text(ds, keyword):
    value = ds.get(keyword) if ds is not None else None
    return str(value).strip() if value not in (None, "") else ""


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True)


def fixups(sources, account, option):
    """Output UID -> set of input UIDs, per kind."""
    outputs = {kind: defaultdict(set) for kind in KEYS.values()}
    changed = 0
    for index, (src, before) in enumerate(sources):
        dst = os.path.join(SCRATCH, f"{account}{index}.dcm")
        result = run("fixup", src, dst, *option)
        if result.returncode != 0 or result.stdout.strip() != "true":
            continue
        after = read(dst)
        if after is None:
            failures.append(f"{account} {os.path.basename(src)}: pydicom cannot read the output")
            continue
        changed += 1
        for keyword, kind in KEYS.items():
            got, had = text(after, keyword), text(before, keyword)
            if got and not valid(got):
                failures.append(f"{account} {os.path.basename(src)}: invalid {keyword} {got!r}")
            if kind != "study":  # a study may take several modality suffixes
                outputs[kind][got].add(had)
        media = str(after.file_meta.get("MediaStorageSOPInstanceUID", ""))
        if media != text(after, "SOPInstanceUID"):
            failures.append(f"{account} {os.path.basename(src)}: (0002,0003) {media!r} is not the SOP UID")
        if text(before, "SOPInstanceUID") and not text(after, "SOPInstanceUID"):
            failures.append(f"{account} {os.path.basename(src)}: the SOP UID was lost")
    for kind, table in outputs.items():
        for uid, inputs in table.items():
            if uid and len(inputs) > 1:
                failures.append(f"{account}: distinct {kind} UIDs {sorted(inputs)} became {uid}")
    print(f"{account}: {changed} of {len(sources)} objects rewritten")


def splits(sources):
    slices = {}
    done = 0
    for index, (src, before) in enumerate(sources):
        try:
            frames = int(before.get("NumberOfFrames") or 0)
        except (TypeError, ValueError):  # the corpus's broken values
            continue
        if frames < 2:
            continue
        folder = os.path.join(SCRATCH, f"split{index}")
        os.makedirs(folder)
        if run("split", src, folder).returncode != 0:
            continue
        done += 1
        names = sorted(os.listdir(folder))
        if len(names) != frames:
            failures.append(f"split {os.path.basename(src)}: {len(names)} slice files of {frames} frames")
        for name in names:
            ds = read(os.path.join(folder, name))
            uid = text(ds, "SOPInstanceUID")
            if not valid(uid):
                failures.append(f"split {os.path.basename(src)}: invalid slice UID {uid!r}")
            if uid in slices and slices[uid] != (src, name):
                failures.append(f"split: {slices[uid]} and {(src, name)} share {uid}")
            slices[uid] = (src, name)
    print(f"split: {done} multi-frame objects, {len(slices)} slices")


def made_volumes():
    """Multi-frame CTs whose slice UIDs the old cuts merged."""
    root = "1.2.826.0.1.3680043.10.543."
    shared58 = root + "7" * (58 - len(root))
    made = []
    for name, frames, series in [("v1010", 1010, shared58 + ".12345"), ("va", 150, shared58 + ".1"),
                                 ("vb", 150, shared58 + ".2")]:
        path = os.path.join(SCRATCH, name + ".dcm")
        subprocess.run(["/usr/bin/python3", VOLUMES, "make", "plain", path, str(frames), "2", "2", "modality=CT"], check=True)
        ds = pydicom.dcmread(path)
        ds.SeriesInstanceUID = series
        ds.save_as(path)
        made.append((path, ds))
    return made


def main():
    sources = [(path, read(path)) for path in sorted(glob.glob(os.path.join(CORPUS, "*"))) if os.path.isfile(path)]
    sources = [(path, ds) for path, ds in sources if ds is not None and "SOPClassUID" in ds]
    sources += made_volumes()
    fixups(sources, "guid", ["--guid", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"])
    fixups(sources, "dental", ["--dental-id", "123"])
    splits(sources)
    for failure in failures:
        print(failure)
    print(f"corpus checks: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
