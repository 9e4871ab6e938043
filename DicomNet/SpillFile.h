// LSpillFile: a temporary file that holds a received data set too large to keep in memory. It
// lives in a folder only this process's user can enter (0700), is itself private (0600), and is
// deleted when the object goes, on every path that destroys it.
#pragma once

#include <cstdint>
#include <memory>

#include "SysUtils/FileStream.h"
#include "SysUtils/Strings.h"

class LSpillFile {
 public:
  // Creates the file; throws when it cannot.
  LSpillFile();
  ~LSpillFile();
  LSpillFile(const LSpillFile&) = delete;
  LSpillFile& operator=(const LSpillFile&) = delete;

  LStream& Stream() { return *stream_; }
  const AnsiString& Path() const { return path_; }

  // The private folder of this process's spill files (made on first use).
  static AnsiString Folder();

 private:
  AnsiString path_;
  std::unique_ptr<LFileStream> stream_;
};
