#!/usr/bin/python3
"""A 512 KB object sent as 2-byte PDVs into our Storage SCP (dcm_scp) and into DCMTK's storescp, by
the same raw client over loopback, in one run: packed into P-DATA-TF PDUs of about 16 KB, and one
PDV per PDU. Prints each server's time from the first data byte to the C-STORE answer (best of the
rounds) and the ratio ours/storescp for each; the goal is at most 1.5.

Usage: bench/tiny_pdv_bench.py [build dir]. TINY_PDV_ROUNDS sets the rounds (default 3)."""
import os, shutil, socket, struct, subprocess, sys, tempfile, time

import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "tests", "DicomNet"))
from peer_support import EXPLICIT, associate_rq, command_set, free_port, pdata, pdu, read_pdu, stop_process, wait_listening  # noqa: E402

ROUNDS = int(os.environ.get("TINY_PDV_ROUNDS", "3"))
SC = "1.2.840.10008.5.1.4.1.1.7"
ENV = dict(os.environ, TCP_NODELAY="1")


def data_set(work):
    """The data set bytes (explicit VR little endian) of a 512 KB secondary-capture object, and its UID."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = SC, generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = SC, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.PatientID, ds.Modality = "TINY", "OT"
    ds.Rows, ds.Columns, ds.SamplesPerPixel, ds.PhotometricInterpretation = 512, 1024, 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = np.random.default_rng(5).integers(0, 255, 512 * 1024, dtype=np.uint8).tobytes()
    path = os.path.join(work, "object.dcm")
    ds.save_as(path, write_like_original=False)
    raw = open(path, "rb").read()
    meta_length = struct.unpack("<I", raw[140:144])[0]
    return raw[144 + meta_length:], str(ds.SOPInstanceUID)


def tiny_pdus(data, context=3, piece=2, pdu_body=16000):
    """The data set as PDVs of piece bytes, packed into PDUs of at most pdu_body bytes."""
    pdvs = [struct.pack(">IBB", piece + 2, context, 0x00) + data[at:at + piece] for at in range(0, len(data) - piece, piece)]
    last = data[len(pdvs) * piece:]
    pdvs.append(struct.pack(">IBB", len(last) + 2, context, 0x02) + last)
    per_pdu = max(1, pdu_body // len(pdvs[0]))
    return [pdu(4, b"".join(pdvs[at:at + per_pdu])) for at in range(0, len(pdvs), per_pdu)]


def store_once(port, uid, pdus):
    """Seconds from the first data byte to the C-STORE answer."""
    s = socket.create_connection(("127.0.0.1", port), 10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.settimeout(300)
    s.sendall(associate_rq(called=b"STORAGE_AE", contexts=((3, SC.encode(), EXPLICIT),), max_length=16384))
    if not read_pdu(s).startswith(b"\x02"):
        raise RuntimeError("association refused on port %d" % port)
    command = command_set([(0x0002, SC.encode()), (0x0100, struct.pack("<H", 1)), (0x0110, struct.pack("<H", 1)),
                           (0x0700, struct.pack("<H", 0)), (0x0800, struct.pack("<H", 0)), (0x1000, uid.encode())])
    s.sendall(pdata(3, 0x03, command))
    start = time.perf_counter()
    s.sendall(b"".join(pdus))
    answer = read_pdu(s)
    took = time.perf_counter() - start
    if not answer.startswith(b"\x04"):
        raise RuntimeError("no C-STORE answer on port %d" % port)
    s.sendall(pdu(5, b"\0" * 4))
    read_pdu(s)
    s.close()
    return took


def main():
    if not shutil.which("storescp"):
        print("SKIP: storescp missing")
        return 0
    work = tempfile.mkdtemp(prefix="tiny-pdv-bench-")
    servers = []
    try:
        data, uid = data_set(work)
        packings = (("packed into PDUs of 16 KB", tiny_pdus(data)), ("one per PDU", tiny_pdus(data, pdu_body=1)))
        ours, theirs = free_port(), free_port()
        os.makedirs(os.path.join(work, "storescp"))
        servers.append(subprocess.Popen([os.path.join(BUILD, "bin", "dcm_scp"), "--port", str(ours), "--aet", "STORAGE_AE",
                                         "--out", os.path.join(work, "dcm_scp")], stdout=subprocess.DEVNULL, env=ENV))
        servers.append(subprocess.Popen(["storescp", "-aet", "STORAGE_AE", "-od", os.path.join(work, "storescp"), "-uf",
                                         str(theirs)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV))
        wait_listening(ours)
        wait_listening(theirs)
        print("512 KB object in %d 2-byte PDVs, best of %d rounds" % ((len(data) + 1) // 2, ROUNDS))
        for name, pdus in packings:
            times = {ours: [], theirs: []}
            for _ in range(ROUNDS):
                for port in (ours, theirs):
                    times[port].append(store_once(port, uid, pdus))
            mine, peer = min(times[ours]), min(times[theirs])
            print("%s (%d PDUs): dcm_scp %.3f s, storescp %.3f s, ratio dcm_scp/storescp %.2f (goal <= 1.5)" %
                  (name, len(pdus), mine, peer, mine / peer))
    finally:
        for server in servers:
            stop_process(server)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
