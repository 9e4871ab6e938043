// Whether the elements after a header read alone are whole, judged from their headers: the values
// are skipped, never read, so that a large object's pixel data is checked without holding it.
#pragma once

#include <cstdint>

class LStream;

namespace dicom {

// False when an element, or a fragment of an encapsulated value, from offset on runs past the
// stream's end. An item of undefined length (a sequence's, after the pixel data) ends the check:
// its end can only be found by reading it, so it is taken as whole.
bool ElementsFit(LStream& stream, uint64_t offset, bool explicitVR, bool bigEndian);

}  // namespace dicom
