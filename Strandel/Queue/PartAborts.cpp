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
#include <unordered_set>
#include <vector>

#include "Strandel/KeptUploads.h"
#include "Strandel/QueueFolder.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/DurableFile.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"
#include "WebService/ObjStorageParam.h"

namespace {

constexpr char16_t kPartAbortsTag[] = u"PartAborts";
constexpr char16_t kPartAbortsSection[] = u"aborts";
constexpr char16_t kListingsSection[] = u"listings";
// A listing has no upload id to encipher its fields under.
constexpr char kListingCipher[] = "listing";

struct PendingAbort {
  AnsiString key;
  // Empty for a listing: the store's uploads of the key, once listed, wait for their aborts.
  AnsiString uploadId;
  // The job's account; its keys only in memory, empty for an abort read back from its file.
  LObjParam account;
  WideString file;  // where it is written
  // Its value in the file (the upload id and the fields enciphered under it, or the listing's
  // fields), enciphered once: a rewrite of the file only copies it.
  AnsiString line;

  bool Listing() const { return uploadId.empty(); }
};

// The store an upload lies on: domain, bucket and type.
std::string StoreOf(const LObjParam& account) {
  return (account.Domain + u"|" + account.Bucket + u"|" + account.ObjType.UpperCase()).ToUtf8().c_str();
}

// A listing's store and key.
std::string ListingOf(const PendingAbort& listing) { return StoreOf(listing.account) + "|" + listing.key.c_str(); }

// What makes two entries the same: the upload id of an abort, the store and key of a listing.
std::string IdentityOf(const PendingAbort& abort) {
  return abort.Listing() ? "listing|" + ListingOf(abort) : "abort|" + std::string(abort.uploadId.c_str());
}

// The object key and the store's domain, bucket and type, enciphered under cipherKey.
AnsiString HiddenFields(const PendingAbort& abort, const AnsiString& cipherKey) {
  const LCipherKey cipher{cipherKey};
  return cipher.StringEncrypt(AnsiString(WideString(abort.key) + u"|" + abort.account.Domain + u"|" +
                                         abort.account.Bucket + u"|" + abort.account.ObjType));
}

// An abort (an upload id given) or a listing of the key, to be written in the file.
PendingAbort Pending(const AnsiString& key, const AnsiString& uploadId, const LObjParam& account, const WideString& file) {
  PendingAbort abort{key, uploadId, account, file, AnsiString()};
  abort.line = abort.Listing() ? HiddenFields(abort, kListingCipher) : uploadId + "|" + HiddenFields(abort, uploadId);
  return abort;
}

// How a file this process wrote whole ends: a listing noted since is appended to it when its last
// section is the listings', instead of the whole file being written again at each note.
struct FileEnd {
  bool listingsLast = false;
  int32_t listings = 0;  // the numbers of the listings written, 0 to listings - 1
};

struct PartAbortList {
  std::mutex lock;
  std::vector<PendingAbort> waiting;
  std::unordered_set<std::string> identities;  // of the waiting, kept with them
  std::map<WideString, FileEnd> ends;          // of the files written whole since the last read
  std::chrono::steady_clock::time_point due{};
  int64_t pauseMs = 0;
  // One round of sending at a time.
  std::mutex sending;

  // The same abort, or the same listing, already waits.
  bool Waits(const PendingAbort& abort) const { return identities.count(IdentityOf(abort)) != 0; }
  // Adds the entry unless the same already waits; true when added.
  bool Add(const PendingAbort& abort) {
    if (!identities.insert(IdentityOf(abort)).second) return false;
    waiting.push_back(abort);
    return true;
  }
  // Removes the entries gone decides on.
  template <typename Gone>
  void Remove(Gone gone) {
    std::erase_if(waiting, [&](const PendingAbort& abort) {
      if (!gone(abort)) return false;
      identities.erase(IdentityOf(abort));
      return true;
    });
  }
};

PartAbortList& AbortList() {
  static PartAbortList list;
  return list;
}

// Under the list's lock: the file written anew with the aborts and listings that belong to it
// (gone when none).
void WriteAbortFile(PartAbortList& list, const WideString& path) {
  LIniFileConfig file;
  int32_t aborts = 0;
  int32_t listings = 0;
  for (const PendingAbort& abort : list.waiting) {
    if (abort.file != path) continue;
    file.WriteString(abort.Listing() ? kListingsSection : kPartAbortsSection, WideString(abort.Listing() ? listings++ : aborts++),
                     WideString(abort.line));
  }
  // The sections are written in the order of their names: the listings' comes last.
  list.ends[path] = FileEnd{listings > 0, listings};
  if (aborts + listings == 0) {
    std::error_code ignored;
    std::filesystem::remove(ToOsPath(path), ignored);
    return;
  }
  // Plain text (its values are), so that a listing is appended as a line of its own.
  file.SaveToFile(path, false);
}

// Under the list's lock: the listing just added written into its file, appended when the file
// ends with the listings, else with the file written anew.
void WriteListing(PartAbortList& list, const PendingAbort& listing) {
  const auto end = list.ends.find(listing.file);
  if (end == list.ends.end() || !FileExists(listing.file)) return WriteAbortFile(list, listing.file);
  AnsiString text = end->second.listingsLast ? AnsiString() : AnsiString("[") + AnsiString(WideString(kListingsSection)) + "]\r\n";
  text += AnsiString(std::to_string(end->second.listings).c_str()) + "=" + listing.line + "\r\n";
  int error = 0;
  if (!AppendWhole(listing.file, text, true, error)) {
    Log(2, kPartAbortsTag, u"A listing could not be appended to its file (" + WideString(GetLastErrorText(error)) + u"), it is written anew");
    return WriteAbortFile(list, listing.file);
  }
  end->second = FileEnd{true, end->second.listings + 1};
}

// The entries of a section of the file read back, with the key their fields are enciphered under
// (empty: the upload id before the fields); the unreadable ones are dropped (logged).
size_t LoadSection(PartAbortList& list, LIniFileConfig& file, const WideString& path, const char16_t* section,
                   const AnsiString& cipherKey) {
  LStringList numbers;
  file.ReadSection(section, numbers);
  size_t added = 0;
  for (uint32_t n = 0; n < numbers.Count(); ++n) {
    const AnsiString line(file.ReadString(section, numbers[n], u""));
    AnsiString uploadId;
    size_t hidden = 0;
    if (cipherKey.empty()) {
      const size_t bar = line.find('|');
      if (bar == std::string::npos || bar == 0) continue;
      uploadId = line.substr(0, bar);
      hidden = bar + 1;
    }
    const LCipherKey cipher{cipherKey.empty() ? uploadId : cipherKey};
    std::vector<AnsiString> fields;
    AnsiString(cipher.StringDecrypt(line.substr(hidden))).Split(fields, '|');
    if (fields.size() != 4 || fields[0].empty()) {
      Log(1, kPartAbortsTag, u"An unreadable abort is dropped: " + numbers[n]);
      continue;
    }
    LObjParam account;
    account.Domain = WideString(fields[1]);
    account.Bucket = WideString(fields[2]);
    account.ObjType = WideString(fields[3]);
    if (list.Add(PendingAbort{WideString(fields[0]), uploadId, account, path, line})) ++added;
  }
  return added;
}

// A listing the store refused outright: keys that may write objects but not list the uploads
// begun (the code itself expects such keys) are refused again at every try, so the listing is
// dropped, with a line naming the right the keys lack, instead of waiting for good. True when so.
bool DroppedForWantOfRights(const AnsiString& key, const LObjParam& account, LObjClient& client) {
  if (client.ErrorCode() != kObjErrorRefused) return false;
  const char16_t* right =
      ObjBackendOfType(account.ObjType) == LObjBackend::S3 ? u"s3:ListBucketMultipartUploads" : u"oss:ListMultipartUploads";
  Log(2, kPartAbortsTag,
      u"The store refused to list the uploads in parts of a stored object (" + WideString(client.ErrorStr()) +
          u"): the keys lack the right " + right + u"; the listing is dropped, an upload of the key left begun stays "
          u"on the store: " + WideString(key));
  return true;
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
  for (const auto& [key, uploadId] : aborts) list.Add(Pending(key, uploadId, account, path));
  // Sent at the upload thread's next look, whatever pause an earlier outage left.
  list.due = {};
  list.pauseMs = 0;
  WriteAbortFile(list, path);
  Log(1, kPartAbortsTag,
      u"Uploads in parts of the job wait for their aborts: " + WideString(static_cast<int32_t>(aborts.size())) + u", " +
          job.StudyInstanceUID);
}

void ListUploadsLater(const AnsiString& key, const LObjParam& account, LObjClient& failed) {
  if (DroppedForWantOfRights(key, account, failed)) return;
  const PendingAbort listing = Pending(key, AnsiString(), account, GetQueueFolder() + kPartAbortsFile);
  PartAbortList& list = AbortList();
  std::lock_guard<std::mutex> guard(list.lock);
  if (!list.Add(listing)) return;
  WriteListing(list, listing);
  Log(1, kPartAbortsTag, u"The store's uploads in parts of a stored object wait for their listing: " + WideString(key));
}

void LoadPartAborts(const WideString& path) {
  if (!FileExists(path)) return;
  LIniFileConfig file;
  try {
    file.LoadFromFile(path);
  } catch (const std::exception& e) {
    // A file the disk cannot read (or a folder in its place) costs the aborts it held, which the
    // store keeps as begun uploads; the list's reload goes on.
    Log(2, kPartAbortsTag, u"The waiting aborts cannot be read (" + WideString(e.what()) + u"); they are lost: " + path);
    return;
  }
  PartAbortList& list = AbortList();
  std::lock_guard<std::mutex> guard(list.lock);
  const size_t added = LoadSection(list, file, path, kPartAbortsSection, AnsiString()) +
                       LoadSection(list, file, path, kListingsSection, kListingCipher);
  // The next note writes the file whole, as this run knows it, before it appends to it.
  list.ends.erase(path);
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
  std::set<std::string> listed;        // listings the store answered, or that cannot be sent ever
  std::vector<PendingAbort> found;     // the aborts of the uploads those listings found
  std::set<std::string> unanswered;    // stores that did not answer this round
  std::map<std::string, std::unique_ptr<LObjStorageParam>> accounts;
  const auto finish = [&](const PendingAbort& abort) {
    if (abort.Listing())
      listed.insert(ListingOf(abort));
    else
      done.insert(abort.uploadId);
  };
  const auto send = [&](PendingAbort& abort) {
    // The local folder of the debug store keeps no uploads in parts.
    if (ObjBackendOfType(abort.account.ObjType) == LObjBackend::Debug) {
      finish(abort);
      return;
    }
    const std::string store = StoreOf(abort.account);
    if (unanswered.count(store)) return;
    const AbortKeys keys = KeysFor(abort.account);
    if (keys == AbortKeys::kOtherStore) {
      Log(2, kPartAbortsTag, u"The upload lies on a store that is no longer the account's; its abort is dropped: " + WideString(abort.key));
      finish(abort);
      return;
    }
    if (keys == AbortKeys::kNotYet) {
      unanswered.insert(store);
      return;
    }
    std::unique_ptr<LObjStorageParam>& account = accounts[store + "|" + abort.account.AccessKey.ToUtf8().c_str()];
    if (!account) {
      try {
        account = LObjStorageParam::Create(abort.account);
      } catch (const std::exception& e) {
        Log(2, kPartAbortsTag, u"No usable account for the aborts (" + WideString(e.what()) + u")");
        unanswered.insert(store);
        return;
      }
    }
    LObjClient* client = account->GetClient();
    // The object of a listing is stored: every upload of its key the store still holds begun is
    // left over, and goes in this round.
    std::vector<AnsiString> ids;
    if (client && abort.Listing() && client->ListMultipartUploads(abort.key, ids)) {
      for (const AnsiString& id : ids) found.push_back(Pending(abort.key, id, abort.account, abort.file));
      Log(1, kPartAbortsTag, u"Uploads in parts of a stored object left on the store: " +
                                 WideString(static_cast<int32_t>(ids.size())) + u", " + WideString(abort.key));
      finish(abort);
      return;
    }
    if (client && abort.Listing() && DroppedForWantOfRights(abort.key, abort.account, *client)) {
      finish(abort);
      return;
    }
    if (client && !abort.Listing() && SendAbort(*client, abort.key, abort.uploadId)) {
      Log(0, kPartAbortsTag, u"Aborted: " + WideString(abort.key));
      finish(abort);
      return;
    }
    // The store did not answer (an outage, refused keys): it and the others of the store wait.
    Log(1, kPartAbortsTag, (abort.Listing() ? u"A listing" : u"An abort") + WideString(u" waits for the store: ") +
                               WideString(abort.key) + (client ? u", " + WideString(client->ErrorStr()) : WideString()));
    unanswered.insert(store);
  };
  // The aborts before the listings: a store that will not list keeps taking its aborts.
  std::stable_partition(waiting.begin(), waiting.end(), [](const PendingAbort& abort) { return !abort.Listing(); });
  for (PendingAbort& abort : waiting) send(abort);
  // Those found are never listings: found does not grow here.
  for (PendingAbort& abort : found) send(abort);
  std::lock_guard<std::mutex> guard(list.lock);
  std::set<WideString> files;
  list.Remove([&](const PendingAbort& abort) {
    if (abort.Listing() ? !listed.count(ListingOf(abort)) : !done.count(abort.uploadId)) return false;
    files.insert(abort.file);
    return true;
  });
  for (const PendingAbort& abort : found)
    if (!done.count(abort.uploadId) && list.Add(abort)) files.insert(abort.file);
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
  list.identities.clear();
  list.ends.clear();
  list.due = {};
  list.pauseMs = 0;
}
