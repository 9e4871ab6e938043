// A failed job made ready to be uploaded again.
#include <sys/stat.h>

#include <algorithm>

#include "Strandel/UpQueueData.h"
#include "Strandel/QueueFolder.h"
#include "SysUtils/Paths.h"

namespace {

struct stat FileStat(const WideString& path) {
  struct stat st {};
  if (::stat(ToOsPath(path).c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// A file of that name is there (a regular file, empty or not: what a damaged one is becomes the
// worker's to tell).
bool FileIsThere(const WideString& path) { return S_ISREG(FileStat(path).st_mode); }

// The lead and the name of each file, separated by "，", the names past kMissingFilesNamed counted
// instead.
WideString NamedFilesText(const char16_t* lead, const std::vector<WideString>& files) {
  WideString text = lead;
  const size_t named = std::min(files.size(), kMissingFilesNamed);
  for (size_t i = 0; i < named; ++i) text += (i == 0 ? WideString() : WideString(u"，")) + ExtractFileName(files[i]);
  if (named < files.size()) text += u"，等" + WideString(static_cast<int32_t>(files.size())) + u"个文件";
  return text;
}

}  // namespace

WideString MissingFilesText(const std::vector<WideString>& files) { return NamedFilesText(kMissingFileText, files); }

WideString UnstoredFilesText(const std::vector<WideString>& damaged, const std::vector<WideString>& missing) {
  if (damaged.empty()) return MissingFilesText(missing);
  const WideString text = NamedFilesText(kDamagedFileText, damaged);
  return missing.empty() ? text : text + u"；" + MissingFilesText(missing);
}

bool LUpQueueData::WorthAnotherTry() const {
  LoadLists();
  bool unstored = false;
  for (size_t i = 0; i < Files.size(); ++i) {
    const uint8_t stored = i < FilesStored.size() ? FilesStored[i] : 0;
    if (stored == kSetAside) {
      unstored = true;
      continue;
    }
    if (stored || (i < FilesUpState.size() && FilesUpState[i])) continue;
    // An object that is there is taken by the try, whatever else is gone: stored, or set aside
    // and named when it is empty.
    if (FileIsThere(Files[i])) return true;
    unstored = true;
  }
  return !Files.empty() && !unstored;
}

std::vector<WideString> LUpQueueData::MissingFiles() const {
  LoadLists();
  std::vector<WideString> missing;
  for (size_t i = 0; i < Files.size(); ++i) {
    if ((i < FilesStored.size() && FilesStored[i]) || (i < FilesUpState.size() && FilesUpState[i])) continue;
    if (!FileIsThere(Files[i])) missing.push_back(Files[i]);
  }
  return missing;
}

std::vector<WideString> LUpQueueData::DamagedFiles() const {
  LoadLists();
  std::vector<WideString> damaged;
  for (size_t i = 0; i < Files.size() && i < FilesStored.size(); ++i)
    if (std::atomic_ref<uint8_t>(const_cast<uint8_t&>(FilesStored[i])).load() == kSetAside) damaged.push_back(Files[i]);
  return damaged;
}

void LUpQueueData::NameUnstoredFiles() {
  const WideString text = UnstoredFilesText(DamagedFiles(), MissingFiles());
  {
    std::lock_guard<std::mutex> guard(fieldsLock);
    if (text == kMissingFileText || text == ErrorInfo) return;
    ErrorInfo = text;
  }
  SaveState();
}

bool LUpQueueData::AllObjectsStored() const {
  // Deferred, they were read back marked so: a look needs no read.
  if (ListsDeferred()) return true;
  for (size_t i = 0; i < Files.size(); ++i)
    if (!(i < FilesStored.size() && FilesStored[i]) && !(i < FilesUpState.size() && FilesUpState[i])) return false;
  return true;
}

void LUpQueueData::ReopenForRetry() {
  {
    std::lock_guard<std::mutex> guard(fieldsLock);
    Finish = false;
    RetryCount = 0;
    NothingToTryAt = LDateTime();
    ErrorInfo.clear();
    state = kWaiting;
    // A try with the refused keys (after the long pause) starts from no refusal: a later outage
    // then has its ordinary pause.
    refused_ = false;
  }
  ReportNotTaken = false;
  RetryWaits = true;
  SaveState();
}

void LUpQueueData::NoteRefusedAccount() {
  std::lock_guard<std::mutex> guard(fieldsLock);
  refusedAccount_ = OSSParam;
  refused_ = true;
}

bool LUpQueueData::RefusedUntilAccountChanges() {
  std::lock_guard<std::mutex> guard(fieldsLock);
  if (!refused_) return false;
  // Asked on the view's thread: an account not known yet (its request still under way) is no change.
  const std::shared_ptr<const LOSSParam> now = GetKnownQueueAccount();
  if (!now) return true;
  if (now->AccessKey == refusedAccount_.AccessKey && now->AccessSecret == refusedAccount_.AccessSecret &&
      now->Public == refusedAccount_.Domain && now->BucketDCM == refusedAccount_.Bucket && now->OSSType == refusedAccount_.ObjType)
    return true;
  refused_ = false;
  // The job's copy still holds the refused keys: emptied, it is filled from the account anew.
  OSSParam.AccessKey.clear();
  OSSParam.AccessSecret.clear();
  return false;
}
