#!/usr/bin/python3
"""Writes a 16 MiB encapsulated DICOM object (random JPEG-framed bytes) to the path given, for the
uploads in parts of peer_part_upload.sh and peer_part_upload_oss.sh, and beside it, with the same
UIDs: PATH-corrected.dcm, the same object of the same size with a corrected patient name, and
PATH-longer.dcm, the object made again 1 MiB longer (as a compressed copy made anew may be);
PATH-mid.dcm and PATH-mid-corrected.dcm, the object at 3 MiB and its corrected copy; PATH-small.dcm,
the object at 1 MiB.
PATH.key holds the object's path in the store: "<study>/<series>/<sop>.dcm"."""
import os, sys
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.encaps import encapsulate
from pydicom.uid import JPEGBaseline8Bit, generate_uid
path = sys.argv[1]
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = JPEGBaseline8Bit
ds = Dataset()
ds.file_meta = meta
ds.is_little_endian, ds.is_implicit_VR = True, False
ds.SOPClassUID, ds.SOPInstanceUID = meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID
ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
ds.Modality, ds.PatientName = "OT", "Parts^Peer"
ds.Rows = ds.Columns = 64
ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
frame = b"\xff\xd8" + os.urandom(16 * 1024 * 1024 - 4096) + b"\xff\xd9"


def save(target, pixels):
    ds.PixelData = encapsulate([pixels])
    ds["PixelData"].is_undefined_length = True
    ds.save_as(target, write_like_original=False)


save(path, frame)
ds.PatientName = "Parts^Pees"
save(path + "-corrected.dcm", frame)
ds.PatientName = "Parts^Peer"
save(path + "-longer.dcm", b"\xff\xd8" + os.urandom(17 * 1024 * 1024 - 4096) + b"\xff\xd9")
# The object at 3 MiB (below the smallest part of the queue's uploads in parts, above what the OSS
# client sends in one request), and its corrected copy of the same size.
mid = b"\xff\xd8" + os.urandom(3 * 1024 * 1024 - 4096) + b"\xff\xd9"
save(path + "-mid.dcm", mid)
ds.PatientName = "Parts^Pees"
save(path + "-mid-corrected.dcm", mid)
ds.PatientName = "Parts^Peer"
# The object at 1 MiB: one PUT for either store's client.
save(path + "-small.dcm", b"\xff\xd8" + os.urandom(1024 * 1024 - 4096) + b"\xff\xd9")
with open(path + ".key", "w") as f:
    f.write("%s/%s/%s.dcm" % (ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.SOPInstanceUID))
