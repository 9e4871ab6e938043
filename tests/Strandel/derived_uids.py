"""The UID derivation of the DICOM data layer (DicomSet/DerivedUid.h) written out in Python, for the
expected values of the peer checks, and pydicom's validity test."""
import hashlib
import re
import warnings

from pydicom.uid import UID

_COMPONENT = re.compile(r"(0|[1-9][0-9]*)\Z")


def valid(uid):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pydicom warns of the invalid UIDs it is asked about
        return UID(uid).is_valid


def _hash128(*parts):
    data = b"".join(len(p.encode()).to_bytes(8, "little") + p.encode() for p in parts)
    return int.from_bytes(hashlib.sha256(data).digest()[:16], "big")


def hashed(*parts):
    return "2.25." + str(_hash128(*parts))


def joined(*parts, multi=0):
    fits = all(valid(p) if i == multi else bool(_COMPONENT.match(p)) for i, p in enumerate(parts))
    uid = ".".join(parts)
    return uid if fits and valid(uid) else hashed(*parts)


def component(suffix):
    return suffix if suffix == "" or _COMPONENT.match(suffix) else str(_hash128(suffix))


def suffixed(uid, suffix):
    if uid == "":
        return ""
    c = component(suffix)
    if not valid(uid):
        return hashed(uid, c)
    if c == "":
        return uid
    if uid.endswith(c):
        return hashed(uid, c) if uid.endswith("." + c) else uid
    return joined(uid, c)
