"""Studies that mix CT slices with objects of other modalities, each with a patient of its own,
written with pydicom for the main job's checks, and the check of what the work server is told of
such a study."""
import os

import pydicom
import pydicom.data
from pydicom.uid import generate_uid

CT_SLICES = 3
CLASSES = {"XA": "1.2.840.10008.5.1.4.1.1.12.1", "OT": "1.2.840.10008.5.1.4.1.1.7", "DX": "1.2.840.10008.5.1.4.1.1.1.1",
           "PX": "1.2.840.10008.5.1.4.1.1.1.1"}
REGISTRATION, PROGRESS = "/cbct/savectdata", "/cbct/ctupdateprogress"


def patient_of(index, prefix="MIXED"):
    """The study's own patient: its ID, name, sex and age as sent, and the name, sex and age the
    work server is told."""
    sex, age = "MF"[index % 2], 20 + index
    return {"id": "%s%d" % (prefix, index), "name": "Mixed^Case%d" % index, "sex": sex, "age": "%03dY" % age,
            "patName": "Mixed Case%d" % index, "patSex": {"M": "男", "F": "女"}[sex], "patage": str(age)}


def source():
    return pydicom.dcmread(os.path.join(os.path.dirname(pydicom.data.__file__), "test_files", "CT_small.dcm"))


def new_object(patient, study, series, number, modality="CT", image_type=("ORIGINAL", "PRIMARY", "AXIAL")):
    ds = source()
    ds.PatientID, ds.PatientName, ds.PatientSex, ds.PatientAge = patient["id"], patient["name"], patient["sex"], patient["age"]
    if "PatientBirthDate" in ds:
        del ds.PatientBirthDate
    ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
    # The maker whose UIDs the intake keeps as they came: the study stays one.
    ds.Manufacturer = "KORVAL"
    if modality != "CT":
        ds.Modality = modality
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = CLASSES[modality]
    ds.ImageType = list(image_type)
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.InstanceNumber = number
    ds.ImagePositionPatient = [0.0, 0.0, float(number)]
    return ds


def mixed_order(patient, other, place):
    """CT_SLICES axial CT slices of a new study and one object of the other modality (its own
    series) at the place among them (0 before, CT_SLICES after, else between): the study UID and
    the (kind, data set) pairs in their order of sending."""
    study, ct_series = generate_uid(), generate_uid()
    order = [("CT", new_object(patient, study, ct_series, i + 1)) for i in range(CT_SLICES)]
    order.insert(place, (other, new_object(patient, study, generate_uid(), 100, other, ("ORIGINAL", "PRIMARY"))))
    return study, order


def check_registrations(check, calls_of, case, stored):
    """Every registration of the case's study names its own patient; a study that holds CT is last
    registered as CT by a CT series of its own and reported complete as CT, one of other modalities
    as case["modality"]; every file entry that names an object names that object's Modality.
    calls_of(path, study): the requests the work server received, in order; case: "what",
    "patient" (patient_of), "study", "ct" and, without CT, "modality"; stored: SOP Instance UID ->
    the stored object's data set."""
    what, patient, study = case["what"], case["patient"], case["study"]
    registrations = calls_of(REGISTRATION, study)
    check(registrations, "%s: registered" % what)
    wanted = {"patientID": patient["id"], "patName": patient["patName"], "patSex": patient["patSex"],
              "patage": patient["patage"]}
    for request in registrations:
        told = {key: request.get(key) for key in wanted}
        check(told == wanted, "%s: the registration names the study's own patient: %r, not %r" % (what, told, wanted))
        for entry in request.get("file", []):
            if "SopUID" not in entry:
                continue
            sent = stored.get(entry["SopUID"])
            check(sent is not None and entry.get("Modality") == str(sent.Modality),
                  "%s: the file entry of %s names its object's Modality: %r, the object's %r"
                  % (what, entry["SopUID"], entry.get("Modality"), sent and str(sent.Modality)))
    if not registrations:
        return
    last = registrations[-1]
    if not case["ct"]:
        check(last.get("Modality") == case["modality"],
              "%s: registered as %s: %r" % (what, case["modality"], last.get("Modality")))
        return
    # A cone-beam CT's images may say CBCT: they are CT images all the same.
    ct_series = {str(ds.SeriesInstanceUID) for ds in stored.values()
                 if str(ds.StudyInstanceUID) == study and str(ds.Modality) in ("CT", "CBCT")}
    entries = last.get("file", [])
    check(last.get("Modality") == "CT" and last.get("SeriesUID") in ct_series,
          "%s: last registered as CT by its CT series: %r %r (CT series %r)"
          % (what, last.get("Modality"), last.get("SeriesUID"), sorted(ct_series)))
    check(len(entries) == 1 and entries[0].get("Modality") == "CT" and entries[0].get("SeriesUID") in ct_series,
          "%s: the CT registration's entry is its CT series: %r" % (what, entries))
    check(any(p.get("progress") == "100" and p.get("Modality") == "CT" for p in calls_of(PROGRESS, study)),
          "%s: its upload is reported complete as CT" % what)
