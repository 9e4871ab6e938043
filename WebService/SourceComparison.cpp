/*
 * A stream that stores nothing written to it but compares it with the source at the same offsets.
 * Write and SetSize share the position, the size and the lowest differing offset, whose maximum
 * value means that none was found. The stop callback is asked before each write and ends the
 * comparison by an exception.
 */
#include "SourceComparison.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

LSourceComparison::LSourceComparison(LStream& source, std::function<bool()> stopped)
    : source_(source), stopped_(std::move(stopped)), sourceSize_(source.GetSize()) {}

void LSourceComparison::SetSize(uint64_t size) {
  size_ = size;
  position_ = std::min(position_, size_);
  // A difference in what was cut off is written again, and compared again.
  if (firstDifference_ >= size_) firstDifference_ = std::numeric_limits<uint64_t>::max();
}

uint32_t LSourceComparison::Write(const void* buffer, uint32_t count) {
  if (stopped_ && stopped_()) throw LookStopped();
  const auto* bytes = static_cast<const char*>(buffer);
  // Bytes beyond the source's end differ from it; those before are compared with its own.
  const uint64_t inSource = position_ < sourceSize_ ? std::min<uint64_t>(count, sourceSize_ - position_) : 0;
  // With a source of 10 bytes, 4 bytes written at 8 have 2 to compare, and the difference starts
  // at 10.
  if (inSource < count) firstDifference_ = std::min(firstDifference_, position_ + inSource);
  if (inSource > 0) {
    piece_.resize(static_cast<size_t>(inSource));
    source_.SetPosition(position_);
    const uint64_t read = stream_util::ReadAll(source_, piece_.data(), inSource);
    if (read < inSource) sourceUnread_ = true;
    const auto end = piece_.begin() + static_cast<std::ptrdiff_t>(read);
    const auto differs = std::mismatch(piece_.begin(), end, bytes).first;
    // Source bytes that could not be read count as different from the first missing one.
    if (differs != end || read < inSource)
      firstDifference_ = std::min(firstDifference_, position_ + static_cast<uint64_t>(differs - piece_.begin()));
  }
  position_ += count;
  size_ = std::max(size_, position_);
  return count;
}
