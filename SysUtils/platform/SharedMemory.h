// Named shared-memory blocks over shm_open and mmap: the stand-in for named file mappings. Names
// are system-wide for the user; a block lives until it is removed by name (Remove) and the last
// mapping of it is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct SharedBlock {
  int fd = -1;
  uint8_t* view = nullptr;
  size_t length = 0;  // the whole mapping
};

// The shm_open name for a block name given as UTF-8: "/" followed by the name, with "%", "/" and
// "\" written as %25, %2F and %5C (a shm name holds no further slash).
std::string SharedBlockName(const std::string& utf8Name);
// Opens an existing block for reading and writing and maps it whole. Returns 0, or the errno
// value of the failure; `step` tells which call failed (0 the open, 1 the mapping).
int OpenSharedBlock(const std::string& utf8Name, SharedBlock& block, int& step);
// Opens the block, creating it (readable and writable by this user only) when missing, makes it
// at least `length` bytes long (an existing longer block keeps its length: others may have it
// mapped) and maps it whole. Returns 0 or the errno value; `step` as above.
int CreateSharedBlock(const std::string& utf8Name, size_t length, SharedBlock& block, int& step);
// Unmaps and closes; the block stays under its name.
void CloseSharedBlock(SharedBlock& block);
// Removes the name; mappings that exist stay valid.
void RemoveSharedBlock(const std::string& utf8Name);

}  // namespace platform
