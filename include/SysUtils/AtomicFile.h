// LAtomicFile: rewrites a file so that an interrupted save (a crash, a killed process, a full
// disk) never leaves it half-written. The content goes to a new temporary file in the same folder;
// Commit flushes it to the device, renames it over the target in one step and flushes the folder
// entry. Without Commit the
// target stays as it was and the temporary file is removed.
#pragma once

#include <memory>
#include <string>

#include "SysUtils/FileStream.h"
#include "SysUtils/Strings.h"

class LAtomicFile {
 public:
  // Creates the temporary file beside path; throws the system's error text and the path when it
  // cannot. Without flushToDevice, Commit only renames: a killed process still never leaves a
  // half-written file, but after a power loss the file may be empty (for bulk data that a peer
  // can send again, where a flush per file would cost more than the write).
  // A newMode other than 0 is the permission of a file that did not exist before (a replaced one
  // keeps its own), e.g. 0600 for a download that only its owner may read.
  explicit LAtomicFile(const WideString& path, bool flushToDevice = true, unsigned newMode = 0);
  ~LAtomicFile();
  LAtomicFile(const LAtomicFile&) = delete;
  LAtomicFile& operator=(const LAtomicFile&) = delete;

  // The stream to write the new content into (opened for writing, empty).
  LFileStream& Stream() { return *stream_; }
  // Flushes the content written so far to the device (Commit does not flush it again); throws on
  // failure. For a caller that renames under a lock and keeps the slow flush outside it.
  void Flush();
  // Ends the writing: the content is complete (and, with flushToDevice, on the device) and the
  // temporary file closed; Commit later only renames. For a caller that prepares many files
  // without flushToDevice, puts them all on the device with one SyncFileSystem and then commits
  // them, without holding a descriptor per file meanwhile. Throws on failure.
  void Close();
  // Makes the new content the file's content; throws on failure (the old file then stays).
  void Commit();
  // True for the name of a temporary file of this class ("<name>.~<12 hex digits>.tmp"): what a
  // killed process leaves behind, for owners of a folder to remove at their start.
  static bool IsTemporaryName(const WideString& fileName);

 private:
  std::string target_;
  std::string temporary_;
  platform::PosixFile* file_ = nullptr;  // owned by stream_
  std::unique_ptr<LFileStream> stream_;
  bool committed_ = false;
  bool flushToDevice_ = true;
  bool flushed_ = false;
};
