// Files written for several peers at once, each peer's made durable at a moment of its own (for a
// DICOM association, before its release is answered): one peer's flush waits for its own writes,
// not for every other write the file system holds. Files that are complete when they are added
// are flushed, a few at a time, by a thread of the class's own while the peer goes on sending, so
// that the flush at its moment mostly finds its work done.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SysUtils/Strings.h"

class LPendingFlushes {
 public:
  LPendingFlushes() = default;
  // Ends the flushing thread; what no Flush took is left as it is.
  ~LPendingFlushes();
  LPendingFlushes(const LPendingFlushes&) = delete;
  LPendingFlushes& operator=(const LPendingFlushes&) = delete;

  // Records the file under the peer's key. A complete file (written once, never appended to) is
  // flushed on the class's thread once a few wait (or by the key's Flush, whichever comes first),
  // and again when it is added again (a new copy under the same name); an open one (a journal that
  // grows) once, when the key is flushed.
  void Add(const std::string& key, const WideString& path, bool complete);
  // Makes what the key recorded durable, the files and the folders that name them, and forgets
  // it (also on failure, which a later flush could not mend). While another flush of the key is
  // under way it first waits for that one (which may have taken files the caller wrote), and fails
  // when that one failed. True when all of it reached the device, or nothing was recorded; on
  // failure error receives the errno value.
  bool Flush(const std::string& key, int& error);
  // The files the key recorded and no Flush took yet, in the order they were added.
  std::vector<WideString> Pending(const std::string& key) const;

 private:
  struct Batch {
    std::vector<WideString> paths;
    std::set<WideString> known;
    std::vector<WideString> open;  // left to Flush
    size_t flushing = 0;           // complete files the thread has taken and not yet flushed
    int error = 0;                 // the thread's last failure
  };
  // A Flush of a key under way, and the Flushes of the same key waiting for it.
  struct InFlight {
    bool running = false;
    size_t waiters = 0;
    int error = 0;  // its failure, for the waiters
  };
  struct Queued {
    std::string key;
    WideString path;
  };
  void Run();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Batch> batches_;
  std::map<std::string, InFlight> flushing_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  std::thread thread_;
};
