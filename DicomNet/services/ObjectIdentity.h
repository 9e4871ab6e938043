// The UIDs that name a received object: its SOP instance, study and series, and its SOP class.
// Read from the data set as stored, before anything is kept, so that an object whose data set
// names another instance than its command (or names nothing usable) is refused.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

class LStream;

namespace scp {

struct LObjectIdentity {
  AnsiString sopInstance;  // (0008,0018)
  AnsiString study;        // (0020,000D)
  AnsiString series;       // (0020,000E)
  AnsiString sopClass;     // (0008,0016)
};

// Reads the four UIDs of the data set that starts at start in data, encoded in transferSyntax, and
// walks its elements to the end of the data: only their headers and the four UIDs are read, other
// values are skipped; a deflated data set is inflated and parsed by the data layer. Absent values
// stay empty. The stream's position is kept. Throws for a data set that does not parse to its end
// (cut short inside an element, a sequence or item without its end).
LObjectIdentity ReadObjectIdentity(LStream& data, uint64_t start, const AnsiString& transferSyntax);

// True when the UIDs are well-formed and the instance is the one the command announced; otherwise
// why not in reason. Study and series may be absent only from the classes whose objects belong to
// no patient and no study (colour palettes, hanging protocols, implant templates, procedure
// protocols): those have neither.
bool IdentityMatches(const LObjectIdentity& identity, const AnsiString& commandInstance, AnsiString& reason);

}  // namespace scp
