// LIPlusObjectsPool: the process-wide cache of images loaded from files (the upload list's icons).
// A path is loaded once whatever the case of its letters; the images live as long as the process.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "SysUtils/NoCaseString.h"
#include "SysUtils/Strings.h"

class LBitmap;

class LIPlusObjectsPool {
 public:
  // Made on first use and never destroyed.
  static LIPlusObjectsPool& Instance();

  // The image of the file (not owned by the caller); null with a log record when the file does not
  // exist. A file that does not decode still gives its (empty) image.
  LBitmap* Open(const WideString& path);
  // How often the path was opened; 0 for a path never opened.
  int32_t UseCount(const WideString& path);

 private:
  struct Entry {
    int32_t useCount = 0;
    LBitmap* image = nullptr;
    WideString path;
  };

  LIPlusObjectsPool() = default;

  std::recursive_mutex lock_;
  std::map<NoCaseString, Entry> entries_;
};
