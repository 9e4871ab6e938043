// LReplacedFileRelease: keeps the file that a rename is about to replace open across the rename,
// and lets go of it on a thread of its own. Whoever drops the last reference to a replaced file
// frees its blocks, and on a file system that discards freed blocks (mounted with "discard") that
// is a wait for the device: without the hold it falls on the renaming thread, inside the rename,
// with the folder locked. What the names hold, at every moment, is the same with or without it.
#pragma once

#include <memory>

#include "SysUtils/Strings.h"

namespace platform {
class PosixFile;
}

class LReplacedFileRelease {
 public:
  // Opens the file at path, when there is one (nothing is read from it).
  explicit LReplacedFileRelease(const WideString& path);
  // Hands the file to the releasing thread; closes it here when that thread cannot be had, or
  // when kMostWaiting files wait for it already (a device that slow is waited for by its writers,
  // and the process's descriptors stay bounded).
  ~LReplacedFileRelease();
  LReplacedFileRelease(const LReplacedFileRelease&) = delete;
  LReplacedFileRelease& operator=(const LReplacedFileRelease&) = delete;

  static constexpr size_t kMostWaiting = 64;
  // Files handed over and not yet let go (for tests).
  static size_t Waiting();

 private:
  std::unique_ptr<platform::PosixFile> file_;
};
