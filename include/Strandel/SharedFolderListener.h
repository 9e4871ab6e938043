// LSharedFolderListener: the upload list's shared-folder listener. The "ListenDir" timer of the list
// ticks into it: each tick scans the shared folder once and hands what it finds, file by file, to
// the road of a received object (3510). It also holds the listening start and stop of commands
// 143-146 and the third mode's record of imported study folders (thirdDir.ini). The list owns one
// of these and its listener members hand on to it. The list's outside world (the clock, pauses,
// the analysis, messages, the upload thread) is reached through the list, so that tests replacing
// it there reach the listener too.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "SysUtils/DateTime.h"
#include "SysUtils/PendingFlushes.h"
#include "SysUtils/Strings.h"

class LJSON;
class LMemoryStream;
class LStringList;
class LTimer;
class LUploadList;

class LSharedFolderListener {
 public:
  explicit LSharedFolderListener(LUploadList& list) : list_(list) {}
  LSharedFolderListener(const LSharedFolderListener&) = delete;
  LSharedFolderListener& operator=(const LSharedFolderListener&) = delete;

  // Spans run on a monotonic clock.
  using Clock = std::chrono::steady_clock;
  // A file whose size or last write time changes is still being written.
  struct FileStamp {
    int64_t size = -1;
    int64_t written = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct SettlingFile {
    Clock::time_point seen;
    FileStamp stamp;
  };
  // A file handed to the road of a received object: when its deletion delay starts, and the file
  // as it was then (one written anew since is another file, read in its turn).
  struct HandledFile {
    Clock::time_point from;
    FileStamp stamp;
  };
  struct ThirdDirState {
    bool done = false;
    LDateTime time;
  };
  enum class SharedFileResult {
    kStored,      // stored in the dicom folder and announced
    kRefused,     // not an object to upload; the source may go
    kPostponed,   // refused vendor image whose study is reported complete; the source goes later
    kUnreadable,  // could not be read (yet): tried again later
    kNotStored,   // accepted but not stored, or refused and not kept: the source stays
  };

  // See the list's members of the same names.
  void OnTimer();
  void OnTimerNor();
  void OnTimerThird();
  void CollectFiles(LStringList& list, int32_t limit, const WideString& folder);
  void CollectThirdDirs(LStringList& list, const WideString& folder);
  bool CheckThirdFile(const WideString& folder, const WideString& file);
  bool PrepareSharedFolder();
  bool SnapshotSharedFolder();
  void LoadThirdDirs();
  void SaveThirdDirs();
  WideString SharedFolder() const;
  void SetSharedFolder(const WideString& folder);
  // Commands 143 (start), 144 (fast start), 145 (stop) and 146 (the folder offered to the host).
  bool StartListener(const LJSON& in, LJSON& out);
  bool StartFastListener(const LJSON& in, LJSON& out);
  bool StopListener(const LJSON& in, LJSON& out);
  bool ReportSharedFolder(const LJSON& in, LJSON& out);
  // Once it has returned no tick runs or will start; the timer deletes itself.
  void StopListening();
  // Reads, analyses, stores and announces one file of the shared folder (the list's default).
  SharedFileResult ProcessSharedFile(const WideString& path, bool thirdMode);
  // A file the analysis did not take: kept in the error folder and shown as a refused row when
  // the analysis refused it or left it out; kNotStored when it could not be kept.
  SharedFileResult KeepRefusedFile(const WideString& path, const char16_t* scan, LMemoryStream& analysed, LJSON& info);
  // A file whose object ends before its data set does (a copy taken while the device still wrote
  // its source, in two steps) waits for a whole copy over it, not read again while unchanged, for
  // a few minutes after it was first found so. kWaiting while it waits, kGivenUp once the wait is
  // over (it is then analysed, and refused, as any object), kNotCutOff otherwise (stamp: the
  // file's before it was read).
  enum class CutOff { kNotCutOff, kWaiting, kGivenUp };
  CutOff CutOffWait(const WideString& path, const FileStamp& stamp);
  // The list's defaults for its pauses, file stamps and the device import's activity.
  static void Pause(int64_t milliseconds);
  static FileStamp StampOf(const WideString& path);
  static bool DeviceImportActive();

  LTimer* listenTimer = nullptr;
  // Written on the view's thread through SetSharedFolder, read by the connection threads.
  WideString sharedFolder;
  std::map<WideString, ThirdDirState> thirdDirs;
  // The listener's tables, touched by the timer's thread only.
  std::map<WideString, SettlingFile> pendingFiles;
  std::map<WideString, HandledFile> handledFiles;
  // Files that were accepted but could not be stored: left where they are, not tried again.
  std::set<WideString> unstoredFiles;
  // Files that could not be read, so that each is logged once until it reads.
  std::set<WideString> unreadableFiles;
  // DICOM objects that end before their data set does, as first found so (and unchanged since).
  std::map<WideString, SettlingFile> cutOffFiles;
  std::map<WideString, Clock::time_point> thirdDirSeen;
  std::map<WideString, std::map<WideString, SettlingFile>> thirdFileSeen;
  std::map<WideString, std::map<WideString, bool>> thirdProcessed;

 private:
  // ProcessSharedFile (the list's, which tests replace) with its exceptions logged (the file then
  // counts as refused) and its unreadable and unstored files noted.
  SharedFileResult HandleSharedFile(const WideString& path, bool thirdMode);
  // Starts the listener timer on sharedFolder (steps shared by 143 and 144).
  void StartListening(uint32_t interval, LJSON& out, bool reportStartup);

  LUploadList& list_;
  mutable std::mutex sharedFolderLock_;
  // The copy of each file taken and the journal naming it, keyed by the source's path: flushed to
  // the device before the source is deleted, which until then is the only copy a power loss keeps.
  LPendingFlushes storedCopies_;
};
