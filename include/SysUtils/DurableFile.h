// Writes that are on the device when they are reported done, for records that a peer is told are
// safe: a power loss after a true result loses neither the data nor the folder entry naming it.
#pragma once

#include <string>

#include "SysUtils/Strings.h"

// Appends text to the file (created when missing) in one write; with flushToDevice the file and,
// when it was created, its folder are flushed too. A previous last line cut short by a crash is
// ended first, so the text starts a line of its own. On failure (full or unwritable disk) the file
// is cut back to its old length, error receives the errno value and the result is false.
bool AppendWhole(const WideString& path, const AnsiString& text, bool flushToDevice, int& error);

// AppendWhole for a file that takes many appends: the file stays open between them (an open per
// append costs a receiver of small objects a good part of its time), and is opened again when its
// name was removed or given to another file since. Not thread-safe: callers serialise appends.
class LAppendedFile {
 public:
  explicit LAppendedFile(const WideString& path);
  ~LAppendedFile();
  LAppendedFile(const LAppendedFile&) = delete;
  LAppendedFile& operator=(const LAppendedFile&) = delete;

  // As AppendWhole; after a failure the file is closed (the next append opens it again).
  bool Append(const AnsiString& text, bool flushToDevice, int& error);
  const std::string& Path() const { return file_; }
  void Close();

 private:
  std::string file_;
  int fd_ = -1;
  long long end_ = -1;  // the file's length after the last append through fd_, -1 when unknown
  char endByte_ = '\n';  // the last byte that append wrote
};

// Flushes the folder's entries (names created, renamed or removed in it) to the device.
bool SyncFolder(const WideString& folder, int& error);

// Flushes everything written to the file system that holds path (data and entries of every file on
// it) to the device in one call: for a writer of many small files, where a flush per file would
// wait for the device once per file.
bool SyncFileSystem(const WideString& path, int& error);

// Flushes the file's data and its attributes to the device: its size and blocks, and its mode too,
// which marks a received object complete (a data-only flush need not keep a chmod). Its name is its
// folder's (SyncFolder). A file removed since is nothing to flush: true.
bool SyncFileData(const WideString& path, int& error);

// Creates the folder and its missing parents, each flushed into the folder that holds it before
// this returns, so that what is then written and flushed inside is found after a power loss. A
// folder that was already there has its own entry flushed once per process too (it may have been
// made by a run that ended before the flush). Calls are serialised: a folder another thread is
// making is flushed before this one sees it. False, with a log record, when a folder could not be
// made or flushed.
bool ForceDurableDirectories(const WideString& path);
