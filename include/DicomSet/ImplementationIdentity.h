// How the system names itself to DICOM peers and in the files it writes: the implementation class
// UID root and the implementation version name. Both are read from LUIDSettings on first use and
// kept for the life of the process; concurrent first calls see one complete value, and every later
// call returns the same pointer.
#pragma once

// The system's UID root: a dotted-decimal prefix without a trailing dot, deciphered from the
// setting the first time it is asked for. While the setting gives no usable root (nothing
// deciphered, or not a dotted-decimal UID prefix of at most kMaxUIDRootLength characters) the
// answer is the empty text, and the next call tries again.
const char* GetImplementationClassUIDRoot();

// The implementation version name ("OFFIS_DCMTK_363" unless set otherwise).
const char* GetImplementationVersionName();
