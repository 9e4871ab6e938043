// Files mapped into memory for reading. The pages of such a mapping are the file's own: read on
// first touch and, never written, given back to the system at any moment without a write to swap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct MappedView {
  uint8_t* view = nullptr;  // null for an empty file
  size_t length = 0;
};

// Maps the regular file at the UTF-8 path whole, read-only and private (the mapping outlives the
// descriptor, which is closed at once). Returns 0, or the errno value of the failure (EINVAL for
// something other than a regular file).
int MapFileForReading(const std::string& path, MappedView& view);
void UnmapFile(MappedView& view);
// Gives back the pages that lie wholly within the count bytes at offset of the view: they leave the
// process's resident memory and are read from the file again when next touched.
void ReleaseMappedPages(const MappedView& view, uint64_t offset, uint64_t count);

}  // namespace platform
