#!/usr/bin/python3
"""Receive throughput of our Storage SCP (dcm_scp) against DCMTK's storescp (+xa, writing files
with unique names), fed by the same storescu runs over loopback (TCP_NODELAY=1 on the DCMTK side),
in one run: 1000 objects of 512 KB and 10 of 100 MB, over one association and over four at once.
Prints files/s, MB/s, the ratio ours/storescp (above 1: we are faster) and each server's peak
RSS. The goal: at least storescp's rate, and an RSS that does not grow with the object size.

Usage: bench/storage_scp_bench.py [build dir]. SCP_BENCH_SCALE=0.1 runs a tenth of the objects."""
import os, shutil, signal, socket, subprocess, sys, tempfile, time

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SCALE = float(os.environ.get("SCP_BENCH_SCALE", "1"))
ENV = dict(os.environ, TCP_NODELAY="1")


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def make_object(path, size):
    """A secondary-capture object of about size bytes of 8-bit pixel data (frames of 1024 x rows)."""
    columns = 1024
    rows = max(1, min(1024, size // columns))
    frames = max(1, size // (rows * columns))
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7.2"
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
    ds.PatientName, ds.PatientID, ds.Modality = "Bench^Object", "BENCH", "OT"
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = rows, columns, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.NumberOfFrames = frames
    ds.PixelData = np.random.default_rng(1).integers(0, 255, frames * rows * columns, dtype=np.uint8).tobytes()
    ds.save_as(path, write_like_original=False)


def wait_listening(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not start")


def peak_rss_mb(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024.0
    return 0.0


def serve(kind, out):
    port = free_port()
    if kind == "ours":
        args = [os.path.join(BUILD, "bin", "dcm_scp"), "--port", str(port), "--aet", "STORESCP", "--out", out,
                "--max-pdu", "16384"]
    else:
        args = ["storescp", "-aet", "STORESCP", "+xa", "+uf", "-od", out, "-fe", ".dcm", str(port)]
    os.makedirs(out, exist_ok=True)
    proc = subprocess.Popen(args, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port)
    return proc, port


def run_clients(port, path, count, associations):
    per = [count // associations + (1 if i < count % associations else 0) for i in range(associations)]
    start = time.time()
    clients = [subprocess.Popen(["storescu", "-aec", "STORESCP", "--repeat", str(n), "127.0.0.1", str(port), path], env=ENV,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for n in per if n]
    codes = [c.wait() for c in clients]
    return time.time() - start, codes


def measure(kind, work, path, count, associations):
    out = os.path.join(work, kind + "-out")
    proc, port = serve(kind, out)
    try:
        elapsed, codes = run_clients(port, path, count, associations)
        rss = peak_rss_mb(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
    stored = len([f for f in os.listdir(out) if f.endswith(".dcm")])
    shutil.rmtree(out)
    if stored != count or any(codes):
        print("  %s: %d of %d stored, client exit codes %s" % (kind, stored, count, sorted(set(codes))))
    return elapsed, rss


def main():
    work = tempfile.mkdtemp(prefix="scp-bench-")
    try:
        rows = []
        for label, size, count in (("512 KB", 512 * 1024, 1000), ("100 MB", 100 * 1000 * 1000, 10)):
            count = max(1, int(count * SCALE))
            path = os.path.join(work, "object.dcm")
            make_object(path, size)
            mb = os.path.getsize(path) / 1e6
            for associations in (1, 4):
                ours = measure("ours", work, path, count, associations)
                peer = measure("storescp", work, path, count, associations)
                rows.append((label, count, associations, mb, ours, peer))
        print("%-7s %5s %5s | %9s %9s %8s | %9s %9s %8s | %5s" % ("object", "count", "assoc", "ours f/s", "ours MB/s",
              "RSS MB", "dcmtk f/s", "dcmtk MB/s", "RSS MB", "ratio"))
        for label, count, associations, mb, (t_ours, rss_ours), (t_peer, rss_peer) in rows:
            print("%-7s %5d %5d | %9.1f %9.1f %8.1f | %9.1f %9.1f %8.1f | %5.2f" % (
                label, count, associations, count / t_ours, count * mb / t_ours, rss_ours,
                count / t_peer, count * mb / t_peer, rss_peer, t_peer / t_ours))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
