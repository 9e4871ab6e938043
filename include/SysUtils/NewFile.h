// LNewFile: writes a file that did not exist straight under its own name, without the temporary
// file and the rename of LAtomicFile (whose file creation and rename per file cost a receiver
// that stores many small files most of its time). While it is written the file grants no read
// permission, which it gets back when it is complete: a file a killed process left cut short is
// recognised by that (IsUnfinished). Without Commit the file is removed again.
#pragma once

#include <memory>
#include <string>

#include "SysUtils/FileStream.h"
#include "SysUtils/Strings.h"

namespace platform {
class PosixFile;
}

class LNewFile {
 public:
  // Creates the file, or returns null when a file of that name exists already (which this never
  // writes over: an existing file is replaced through LAtomicFile). Throws the system's error text
  // and the path on any other failure.
  static std::unique_ptr<LNewFile> Create(const WideString& path);
  // The same, for a caller that writes many files into one folder and asked ModeIn once: the file
  // gets that mode when it is complete, and its folder is not looked at again.
  static std::unique_ptr<LNewFile> Create(const WideString& path, unsigned completeMode);
  // The permissions a new file in the folder gets: those of any new file (the umask applied),
  // without group and other bits in a private folder.
  static unsigned ModeIn(const WideString& folder);
  ~LNewFile();
  LNewFile(const LNewFile&) = delete;
  LNewFile& operator=(const LNewFile&) = delete;

  // The stream to write the content into (opened for writing, empty).
  LFileStream& Stream() { return *stream_; }
  // Gives the file the permissions of any new file and closes it; throws on failure (the file is
  // then removed). Flushes nothing to the device: the caller flushes the file and its folder entry.
  void Commit();
  // True for a regular file that one of these began and never completed (a process killed while
  // it wrote): its owner may not read it.
  static bool IsUnfinished(const WideString& path);

 private:
  LNewFile(std::string path, std::unique_ptr<LFileStream> stream, platform::PosixFile* file, unsigned mode);

  std::string path_;
  std::unique_ptr<LFileStream> stream_;
  platform::PosixFile* file_;  // owned by stream_
  unsigned mode_;              // the permissions of a complete file
  bool committed_ = false;
};
