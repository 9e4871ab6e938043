// The target stream of a download written straight into it, so that no copy of the object is held
// in memory. What the target held from the download's position on is kept aside and the target
// cut there; a download that fails puts it back: a failure leaves the target as it was.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "SysUtils/Stream.h"

class LDownloadTarget {
 public:
  // Cuts the target at position (its own errors, e.g. a read-only file, are thrown).
  LDownloadTarget(LStream& stream, uint64_t position);
  LDownloadTarget(const LDownloadTarget&) = delete;
  LDownloadTarget& operator=(const LDownloadTarget&) = delete;

  LStream& Stream() { return stream_; }
  uint64_t Position() const { return position_; }
  // Appends bytes of the object; false when the target refused them (the reason is kept).
  bool Append(const void* data, uint64_t size);
  // The C sink of a download library over Append; user is the LDownloadTarget.
  static bool Take(void* user, const void* data, int64_t size);
  // The target's content as it was before the download, the position at the download's start.
  void Restore();
  // The reason the target refused bytes, thrown once the library has returned (none may travel
  // through it).
  void RethrowWriteError();

 private:
  LStream& stream_;
  uint64_t position_;
  std::string tail_;
  std::exception_ptr writeError_;
};
