// LSpillFile: a temporary file that holds a received data set too large to keep in memory. It
// lives in a folder only this process's user can enter (0700), is itself private (0600), and is
// deleted when the object goes, on every path that destroys it. The folder is made for the first
// spill file and removed when the last one goes, so a process leaves no folder behind.
#pragma once

#include <cstdint>
#include <memory>

#include "SysUtils/FileStream.h"
#include "SysUtils/Strings.h"

class LSpillFolder;

class LSpillFile {
 public:
  // Creates the file; throws when it cannot.
  LSpillFile();
  ~LSpillFile();
  LSpillFile(const LSpillFile&) = delete;
  LSpillFile& operator=(const LSpillFile&) = delete;

  LStream& Stream() { return *stream_; }
  const AnsiString& Path() const { return path_; }

 private:
  // Declared first so that it is let go of last, after the file is closed and deleted.
  std::shared_ptr<LSpillFolder> folder_;
  AnsiString path_;
  std::unique_ptr<LFileStream> stream_;
};
