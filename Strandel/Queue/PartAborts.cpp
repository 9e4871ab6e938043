#include "Strandel/PartAborts.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Strandel/KeptUploads.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/TimeScale.h"
#include "WebService/ObjStorageParam.h"

namespace {

constexpr char16_t kPartAbortsTag[] = u"PartAborts";
constexpr char16_t kPartAbortsSection[] = u"aborts";

struct PendingAbort {
  AnsiString key;
  AnsiString uploadId;
  // The job's account; its keys only in memory, empty for an abort read back from its file.
  LObjParam account;
  WideString file;  // where it is written
};

struct PartAbortList {
  std::mutex lock;
  std::vector<PendingAbort> waiting;
  std::chrono::steady_clock::time_point due{};
  int64_t pauseMs = 0;
  // One round of sending at a time.
  std::mutex sending;
};

PartAbortList& AbortList() {
  static PartAbortList list;
  return list;
}

// The store an upload lies on: domain, bucket and type.
std::string StoreOf(const LObjParam& account) {
  return (account.Domain + u"|" + account.Bucket + u"|" + account.ObjType.UpperCase()).ToUtf8().c_str();
}

// Under the list's lock: the file written anew with the aborts that belong to it (gone when none).
void WriteAbortFile(const PartAbortList& list, const WideString& path) {
  LIniFileConfig file;
  int32_t n = 0;
  for (const PendingAbort& abort : list.waiting) {
    if (abort.file != path) continue;
    const LCipherKey cipher{abort.uploadId};
    const AnsiString hidden = cipher.StringEncrypt(AnsiString(WideString(abort.key) + u"|" + abort.account.Domain + u"|" +
                                                              abort.account.Bucket + u"|" + abort.account.ObjType));
    file.WriteString(kPartAbortsSection, WideString(n++), WideString(abort.uploadId + "|" + hidden));
  }
  if (n == 0) {
    std::error_code ignored;
    std::filesystem::remove(ToOsPath(path), ignored);
    return;
  }
  file.SaveToFile(path);
}

bool Listed(const PartAbortList& list, const AnsiString& uploadId) {
  return std::any_of(list.waiting.begin(), list.waiting.end(),
                     [&](const PendingAbort& abort) { return abort.uploadId == uploadId; });
}

enum class AbortKeys { kReady, kNotYet, kOtherStore };

// The keys of an abort read back from its file: the queue's account's, when that names the same
// store; none yet while the account is not known.
AbortKeys KeysFor(LObjParam& account) {
  if (!account.AccessKey.empty() && !account.AccessSecret.empty()) return AbortKeys::kReady;
  const std::shared_ptr<const LOSSParam> now = GetQueueAccount();
  if (!now || now->AccessKey.empty() || now->AccessSecret.empty()) return AbortKeys::kNotYet;
  if (now->Public != account.Domain || now->BucketDCM != account.Bucket || now->OSSType.UpperCase() != account.ObjType.UpperCase())
    return AbortKeys::kOtherStore;
  account.AccessKey = now->AccessKey;
  account.AccessSecret = now->AccessSecret;
  return AbortKeys::kReady;
}

}  // namespace

void HandOverKeptUploads(LUpQueueData& job, const LUpQueueData* successor) {
  job.LoadLists();
  if (successor) successor->LoadLists();
  job.PartUploads.AbortAllLater();
  std::vector<std::pair<AnsiString, AnsiString>> aborts = job.PartUploads.TakeAborts();
  if (successor)
    std::erase_if(aborts, [&](const auto& abort) { return successor->PartUploads.Keeps(abort.second); });
  if (aborts.empty()) return;
  LObjParam account;
  {
    std::lock_guard<std::mutex> guard(job.fieldsLock);
    account = job.OSSParam;
  }
  const WideString path = GetQueueFolder() + kPartAbortsFile;
  PartAbortList& list = AbortList();
  std::lock_guard<std::mutex> guard(list.lock);
  for (const auto& [key, uploadId] : aborts) {
    if (Listed(list, uploadId)) continue;
    list.waiting.push_back(PendingAbort{key, uploadId, account, path});
  }
  // Sent at the upload thread's next look, whatever pause an earlier outage left.
  list.due = {};
  list.pauseMs = 0;
  WriteAbortFile(list, path);
  Log(1, kPartAbortsTag,
      u"Uploads in parts of the job wait for their aborts: " + WideString(static_cast<int32_t>(aborts.size())) + u", " +
          job.StudyInstanceUID);
}

void LoadPartAborts(const WideString& path) {
  if (!FileExists(path)) return;
  LIniFileConfig file;
  file.LoadFromFile(path);
  LStringList numbers;
  file.ReadSection(kPartAbortsSection, numbers);
  PartAbortList& list = AbortList();
  std::lock_guard<std::mutex> guard(list.lock);
  size_t added = 0;
  for (uint32_t n = 0; n < numbers.Count(); ++n) {
    const AnsiString line(file.ReadString(kPartAbortsSection, numbers[n], u""));
    const size_t bar = line.find('|');
    if (bar == std::string::npos || bar == 0) continue;
    const AnsiString uploadId = line.substr(0, bar);
    const LCipherKey cipher{uploadId};
    std::vector<AnsiString> fields;
    AnsiString(cipher.StringDecrypt(line.substr(bar + 1))).Split(fields, '|');
    if (fields.size() != 4 || fields[0].empty()) {
      Log(1, kPartAbortsTag, u"An unreadable abort is dropped: " + numbers[n]);
      continue;
    }
    if (Listed(list, uploadId)) continue;
    LObjParam account;
    account.Domain = WideString(fields[1]);
    account.Bucket = WideString(fields[2]);
    account.ObjType = WideString(fields[3]);
    list.waiting.push_back(PendingAbort{WideString(fields[0]), uploadId, account, path});
    ++added;
  }
  if (added) Log(1, kPartAbortsTag, u"Aborts of an earlier run wait: " + WideString(static_cast<int32_t>(added)));
}

bool SendDuePartAborts() {
  PartAbortList& list = AbortList();
  std::unique_lock<std::mutex> round(list.sending, std::try_to_lock);
  if (!round.owns_lock()) return false;
  std::vector<PendingAbort> waiting;
  {
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.waiting.empty() || std::chrono::steady_clock::now() < list.due) return false;
    waiting = list.waiting;
  }
  std::set<AnsiString> done;           // upload ids the store took, or that cannot be sent ever
  std::set<std::string> unanswered;    // stores that did not answer this round
  std::map<std::string, std::unique_ptr<LObjStorageParam>> accounts;
  for (PendingAbort& abort : waiting) {
    // The local folder of the debug store keeps no uploads in parts.
    if (ObjBackendOfType(abort.account.ObjType) == LObjBackend::Debug) {
      done.insert(abort.uploadId);
      continue;
    }
    const std::string store = StoreOf(abort.account);
    if (unanswered.count(store)) continue;
    const AbortKeys keys = KeysFor(abort.account);
    if (keys == AbortKeys::kOtherStore) {
      Log(2, kPartAbortsTag, u"The upload lies on a store that is no longer the account's; its abort is dropped: " + WideString(abort.key));
      done.insert(abort.uploadId);
      continue;
    }
    if (keys == AbortKeys::kNotYet) {
      unanswered.insert(store);
      continue;
    }
    std::unique_ptr<LObjStorageParam>& account = accounts[store + "|" + abort.account.AccessKey.ToUtf8().c_str()];
    if (!account) {
      try {
        account = LObjStorageParam::Create(abort.account);
      } catch (const std::exception& e) {
        Log(2, kPartAbortsTag, u"No usable account for the aborts (" + WideString(e.what()) + u")");
        unanswered.insert(store);
        continue;
      }
    }
    LObjClient* client = account->GetClient();
    if (client && SendAbort(*client, abort.key, abort.uploadId)) {
      Log(0, kPartAbortsTag, u"Aborted: " + WideString(abort.key));
      done.insert(abort.uploadId);
      continue;
    }
    // The store did not take it (an outage, refused keys): it and the others of the store wait.
    Log(1, kPartAbortsTag, u"An abort waits for the store: " + WideString(abort.key) +
                               (client ? u", " + WideString(client->ErrorStr()) : WideString()));
    unanswered.insert(store);
  }
  std::lock_guard<std::mutex> guard(list.lock);
  std::set<WideString> files;
  std::erase_if(list.waiting, [&](const PendingAbort& abort) {
    if (!done.count(abort.uploadId)) return false;
    files.insert(abort.file);
    return true;
  });
  for (const WideString& file : files) WriteAbortFile(list, file);
  if (unanswered.empty()) {
    list.pauseMs = 0;
  } else {
    list.pauseMs = std::min(kLongestPauseMs, list.pauseMs ? list.pauseMs * 2 : kFirstPauseMs);
    list.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledMs(list.pauseMs));
  }
  return true;
}

size_t PartAbortsWaiting() {
  PartAbortList& list = AbortList();
  std::lock_guard<std::mutex> guard(list.lock);
  return list.waiting.size();
}

void ForgetPartAborts() {
  PartAbortList& list = AbortList();
  std::lock_guard<std::mutex> guard(list.lock);
  list.waiting.clear();
  list.due = {};
  list.pauseMs = 0;
}
