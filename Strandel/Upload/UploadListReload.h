// LUploadListReload: command 123 on the upload thread, the upload list read back from the queue
// folder for the view that asked, and the jobs it rebuilt kept per asking view until that view
// takes them (or closes). LUploadThread owns one; its reload members hand on to it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "Strandel/CommandRing.h"
#include "SysUtils/Strings.h"

class LIniFileConfig;
class LUpQueueData;
class LUploadThread;

class LUploadListReload {
 public:
  explicit LUploadListReload(LUploadThread& thread) : thread_(thread) {}
  LUploadListReload(const LUploadListReload&) = delete;
  LUploadListReload& operator=(const LUploadListReload&) = delete;

  // See LUploadThread::LoadUploadList, TakeReloadedJobs and DropReloadedJobs.
  void Run(LCommandSlot& slot);
  std::vector<LUpQueueData*> Take(const LFrameTarget& window);
  void Drop(const LFrameTarget& window);
  // The reloads of the views whose list was read before any account was known, each once, for the
  // account's list now that one is (those of closed views go).
  std::vector<LCommandSlot> TakeAccountReloads();
  // The studies whose "_data.ini" or "_State.ini" lies in the folder under the study's own record
  // name but which named does not hold, in UID order.
  static std::vector<WideString> UnlistedRecords(const std::set<WideString>& named, const WideString& folder);
  // The entries a list file (loaded from path) holds, by index, in order: each index its [list]
  // names, or a refused row's section. Its [info] size counts them, but a damaged count is only as
  // good as the lines behind it: the entries are those the file holds below the count, however
  // large the count (one past what it holds is logged).
  static std::vector<int32_t> ListedEntries(LIniFileConfig& list, const WideString& path);

 private:
  // The journal lines of objects acknowledged to their device that no job lists (the study has no
  // job, or its job lacks the SOP Instance UID) and whose file is still there; each is logged.
  // The journals are those of the folders given.
  // othersStudy: whether a study whose lines lie in a folder is another account's (not taken back).
  using StudyTest = std::function<bool(const WideString& study, const WideString& folder)>;
  std::vector<AnsiString> AcknowledgedOrphans(const std::vector<LUpQueueData*>& jobs,
                                              const std::vector<WideString>& folders, const StudyTest& othersStudy);
  // A failed job of the reload: reopened to wait when its files are there, else left failed and
  // kept from the automatic retries of this run; logged either way.
  static void RetryAtReload(LUpQueueData& job);
  // The study's journal lines in the folder whose files (of which files are the gone ones) are
  // gone are dropped; its job, when it lists no object, fails naming them.
  void DropGoneObjects(const WideString& study, const WideString& folder, const std::vector<WideString>& files,
                       const std::vector<LUpQueueData*>& jobs);
  // A finished job of the reload (its first dataListed files from its data file, which was read
  // when dataRead): the files it uploaded are marked so (a repeat of their objects then keeps no
  // copy); when it lists an object that was not uploaded, it is reopened to wait and saved.
  static void SettleFinished(LUpQueueData& job, size_t dataListed, bool dataRead);

  LUploadThread& thread_;
  std::mutex lock_;
  std::vector<std::pair<LFrameTarget, std::vector<LUpQueueData*>>> jobs_;  // by asking view, under lock_
  std::vector<LFrameTarget> beforeAccount_;  // under lock_
};
