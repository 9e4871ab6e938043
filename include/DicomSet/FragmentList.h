// Fragment list: one entry per encoded frame, (pointer to the bytes, length). As decoder input,
// entry i holds the whole encoded frame i. As encoder output, each buffer was allocated with
// new[] by the encoder and belongs to the caller from then on.
#pragma once

#include <cstdint>
#include <utility>

#include "SysUtils/Vector.h"

using DicomFragment = std::pair<uint8_t*, uint32_t>;
using DicomFragmentList = LVector<DicomFragment>;

// Releases every buffer of an encoder's output list and empties it.
inline void ReleaseFragments(DicomFragmentList& fragments) {
  for (auto& fragment : fragments) delete[] fragment.first;
  fragments.clear();
}
