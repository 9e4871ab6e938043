/*
 * Presents a list of separate streams as one continuous stream, its size being the sum of theirs.
 * Read and Write each hand Walk a small transfer function; Walk finds the fragments under the
 * shared position, splits the request at their borders and advances the position by what was
 * moved. The total size is fixed by the fragments, so a write past the end is cut short.
 */
#include "SysUtils/FragmentStream.h"

#include <algorithm>

LFragmentStream::LFragmentStream(const LVector<LStream*>& fragments) : fragments_(fragments) {}

uint64_t LFragmentStream::GetSize() {
  uint64_t size = 0;
  for (size_t i = 0; i < fragments_.size(); ++i) size += fragments_[i]->GetSize();
  return size;
}

void LFragmentStream::SetPosition(uint64_t position) { position_ = std::min(position, GetSize()); }

// With fragments of 10 and 5 bytes, position 8 and count 6, the first piece is 2 bytes at offset 8
// of the first fragment, the second 4 bytes at offset 0 of the next, and the position ends at 14.
template <class Transfer>
uint32_t LFragmentStream::Walk(uint32_t count, Transfer transfer) {
  const uint64_t size = GetSize();
  if (position_ >= size) return 0;
  count = static_cast<uint32_t>(std::min<uint64_t>(count, size - position_));
  uint64_t start = 0;  // offset of fragment i in the whole
  uint32_t done = 0;
  for (size_t i = 0; i < fragments_.size() && done < count; ++i) {
    LStream& fragment = *fragments_[i];
    const uint64_t fragmentSize = fragment.GetSize();
    const uint64_t at = position_ + done;
    if (at >= start + fragmentSize) {
      start += fragmentSize;
      continue;
    }
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count - done, start + fragmentSize - at));
    // The fragment's own position is put back after the transfer, so whoever else uses that stream
    // finds it unmoved.
    const uint64_t saved = fragment.GetPosition();
    fragment.SetPosition(at - start);
    const uint32_t moved = std::min(transfer(fragment, done, piece), piece);
    fragment.SetPosition(saved);
    done += moved;
    start += fragmentSize;
    // A fragment that moved less than it holds ends the transfer: the position never passes
    // bytes that were not moved.
    if (moved < piece) break;
  }
  position_ += done;
  return done;
}

uint32_t LFragmentStream::Read(void* buffer, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  return Walk(count, [out](LStream& fragment, uint32_t offset, uint32_t piece) { return fragment.Read(out + offset, piece); });
}

uint32_t LFragmentStream::Write(const void* buffer, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  return Walk(count, [in](LStream& fragment, uint32_t offset, uint32_t piece) { return fragment.Write(in + offset, piece); });
}
