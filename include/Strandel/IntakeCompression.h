// The compression of received objects, off the connection threads. The intake stores an object
// as the vendor fix-ups left it and acknowledges it once that file and its journal line are
// written; the compression the fix-ups asked for then runs on a small pool of its own threads and
// replaces the file under the same name in one rename, so a process killed at any moment leaves
// either the stored object or its compressed form, both under the name the job's records give.
// The compressions of an object a device sent wait until its association ends (released or
// aborted), or until the association has sent a bound of them: while a device still sends, its
// answers do not share the processors with compressions, and its study waits for a quiet time
// before it is queued anyway. A job of the upload list starts uploading only once no compression
// of its study is pending, held ones included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SysUtils/BoundedWorkerPool.h"
#include "SysUtils/Strings.h"

class LAtomicFile;
class LFileStream;
class LNewFile;
namespace dicom {
class DataSetHandle;
}

// The growth step of the memory streams that hold a whole object on its way in: a step of a few
// kilobytes would copy a 512 KB slice some 60 times as it arrives, is rewritten and compressed.
constexpr uint32_t kObjectStreamGrowth = 1u << 20;

// What the vendor fix-ups ask of an object's pixel data: nothing (quality 0), or a compression
// with the data set's quality and JPEG 2000 flag.
struct ObjectCompression {
  uint8_t quality = 0;
  uint8_t jpeg2000 = 0;
  AnsiString instance;  // the SOP Instance UID, for the log line of a failure
  bool Needed() const { return quality != 0; }
};

// The threads of a list's compression pool: half the processors this process may run on (its
// affinity, not the machine's count), one to four, so that the compressions leave room for the
// connection threads, the uploads and the host; and each compression in flight holds its object's
// working copies, on top of the object being received.
size_t IntakeCompressionThreads();

// Compresses the set as asked; false (logged under tag, the set left as it was) on failure.
bool CompressObject(dicom::DataSetHandle& set, const ObjectCompression& plan, const char16_t* tag);

// How much of an association's compressions wait for its end: once it has sent this many objects
// or bytes to compress, they start while it goes on sending, so that a long send keeps its
// uncompressed files bounded and its study's compressions do not all wait for its end. An object
// of largeObject bytes or more is not held: its compression is long and its study waits for it,
// so it starts at once rather than behind the held objects of associations that end first.
// Nor does a compression wait longer than age: a device may keep its association open for the
// day and send a study now and then, and each study's upload waits for its compressions.
struct CompressionHold {
  size_t objects = 1000;
  uint64_t bytes = uint64_t{256} << 20;
  uint64_t largeObject = uint64_t{8} << 20;
  // Below a study's quiet time, so that a study sent on an open association is not held past it.
  std::chrono::milliseconds age{10000};
};

class LIntakeCompression {
 public:
  LIntakeCompression(size_t threads, size_t queueLength, CompressionHold hold = CompressionHold());
  // Drains.
  virtual ~LIntakeCompression();
  LIntakeCompression(const LIntakeCompression&) = delete;
  LIntakeCompression& operator=(const LIntakeCompression&) = delete;

  // Renames the written file (without a flush: the association's release flushes it) to path and,
  // when plan asks for it, queues its compression, waiting while the queue is full; once the pool
  // drains, the compression runs here. The compression of an object of an association (named by a
  // key of the caller's) is held until End names the association or the hold's bound is reached;
  // the held ones then start with at most one wait for a place. A compression queued for an
  // earlier copy at path never replaces this one. With a plan, the forwarder's copy (transferPath,
  // when not empty) is written once the compression is done, from the file that stays (without
  // one it is the caller's). Throws when the rename fails.
  void Place(LAtomicFile& file, const WideString& path, const WideString& study, const ObjectCompression& plan,
             const WideString& transferPath, const std::string& association = std::string());
  // The same for a new object written in place at path: closed instead of renamed.
  void Place(LNewFile& file, const WideString& path, const WideString& study, const ObjectCompression& plan,
             const WideString& transferPath, const std::string& association = std::string());
  // The association ended (released or aborted): its held compressions start, without waiting for
  // places in the queue.
  void End(const std::string& association);
  // The held compressions of associations that have held them for the hold's age start, without
  // waiting for places in the queue (the list's timer asks: its thread never waits).
  void StartOverdue();
  // True while a compression of an object of the study is held, queued or running.
  bool Pending(const WideString& study) const;
  // Deletes the object at path with remove (the list's delete of a repeat of an uploaded object)
  // under the lock a compression's replacement takes: a compression of it still running then never
  // brings the file back. Returns what remove returns.
  bool Remove(const WideString& path, const std::function<bool()>& remove);
  // Takes no more work, finishes every queued and held compression and ends the threads.
  void Drain();

 protected:
  // Called after the compressed copy is written and flushed, before it replaces the object: a test
  // stops the process here.
  virtual void BeforeReplace(const WideString& path) {}
  // Called under the path's lock, once the compressed copy is known to replace the object, right
  // before the rename: a test deletes the object here.
  virtual void BeforeRename(const WideString& path) {}

 private:
  struct Job {
    WideString path, study, transferPath;
    ObjectCompression plan;
    uint64_t copy = 0;  // the number of the copy at path the job was queued for
  };
  struct PathState {
    uint64_t copy = 0;  // copies placed at the path while a job of it was pending
    size_t jobs = 0;
  };
  // What changes the file at a path (a new copy taking its place, a compressed copy replacing it,
  // the list's delete) holds that path's lock: a rename on a compression thread, which may start
  // the file system's writeback, never holds back a connection storing another object.
  struct PathLock {
    std::mutex lock;
    size_t users = 0;
  };
  // The compressions an association has sent so far.
  struct HeldJobs {
    std::vector<Job> jobs;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point since;  // when the first of them was held
  };
  class HeldPath;
  // commit makes the new copy, of bytes bytes, the content of path.
  void Place(const std::function<void()>& commit, uint64_t bytes, const WideString& path, const WideString& study,
             const ObjectCompression& plan, const WideString& transferPath, const std::string& association);
  // Queues the jobs; with wait, waiting first while the queue is full. What the pool no longer
  // takes runs here.
  void Start(std::vector<Job> jobs, bool wait);
  void Run(const Job& job);
  // Renames file to path unless a copy newer than the job's was placed there meanwhile; with
  // placed, opens the renamed file there for reading.
  bool ReplaceIfCurrent(LAtomicFile& file, const Job& job, std::unique_ptr<LFileStream>* placed);
  void Finished(const Job& job);

  // Guards the maps; held only for their updates.
  mutable std::mutex lock_;
  std::map<WideString, PathLock> pathLocks_;
  std::map<WideString, PathState> paths_;
  std::map<WideString, size_t> studies_;
  const CompressionHold hold_;
  std::map<std::string, HeldJobs> held_;
  bool draining_ = false;
  LBoundedWorkerPool pool_;
};
