/*
 * Remembers the uploads in parts begun on the object store, each under a number, so that a later
 * try can continue them, and beside them the key and upload id of those still to be aborted there.
 * Giving uploads up moves them from the first list to the second, which SendAborts empties as the
 * store agrees. Both lists go to an ini file and come back through Read. One lock guards them, and
 * a counter rises as they change, so a caller can compare two values of it.
 */
#include "Strandel/KeptUploads.h"

#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/StringList.h"
#include "WebService/ObjClient.h"

namespace {

// The section names belong to the file format: under other names, Read would not find what an
// earlier run wrote.
constexpr char16_t kUploadsSection[] = u"PartUploads";
constexpr char16_t kAbortsSection[] = u"PartAborts";

// The separator goes before each text but the first: "a" and "b" with "," give "a,b", and no texts
// give an empty string. Read splits the result again.
AnsiString Joined(const std::vector<AnsiString>& texts, const char* separator) {
  AnsiString text;
  for (size_t i = 0; i < texts.size(); ++i) text += (i ? AnsiString(separator) : AnsiString()) + texts[i];
  return text;
}

}  // namespace

// True means the store holds nothing more of this upload, so the caller can drop the abort; false
// means it should be tried again. The client is given the upload first because
// AbortMultipartUpload takes no arguments.
bool SendAbort(LObjClient& client, const AnsiString& key, const AnsiString& uploadId) {
  client.InitiateMultipartUpload(key, uploadId);
  // An upload the store no longer knows has nothing left on it either.
  return client.AbortMultipartUpload() || client.ErrorStr().Contains("NoSuchUpload");
}

bool LKeptUploads::Find(int32_t i, LKeptUpload& upload) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto at = uploads_.find(i);
  if (at == uploads_.end()) return false;
  upload = at->second;
  return true;
}

// Shares run as fractions: 15 bytes kept of 20 give 0.75. An upload of size 0 is left out, as it
// would divide by zero.
std::map<int32_t, double> LKeptUploads::KeptShares() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::map<int32_t, double> shares;
  for (const auto& [i, upload] : uploads_)
    if (upload.size > 0) shares[i] = static_cast<double>(upload.KeptBytes()) / static_cast<double>(upload.size);
  return shares;
}

// Overwrites a record already under i without queueing its upload for an abort; that takes a call
// of AbortLater.
void LKeptUploads::Keep(int32_t i, const LKeptUpload& upload) {
  std::lock_guard<std::mutex> guard(lock_);
  uploads_[i] = upload;
  ++changes_;
}

// Drops the record only; nothing is aborted on the store.
void LKeptUploads::Forget(int32_t i) {
  std::lock_guard<std::mutex> guard(lock_);
  if (uploads_.erase(i)) ++changes_;
}

// Counts from 0, so the first call makes it 1. changes_ stays as it is, because Write does not
// save these counts.
void LKeptUploads::Replaced(int32_t i) {
  std::lock_guard<std::mutex> guard(lock_);
  ++replacements_[i];
}

uint64_t LKeptUploads::Replacements(int32_t i) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto at = replacements_.find(i);
  return at == replacements_.end() ? 0 : at->second;
}

void LKeptUploads::AbortLater(const AnsiString& key, const AnsiString& uploadId) {
  if (key.empty() || uploadId.empty()) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (std::find(aborts_.begin(), aborts_.end(), std::make_pair(key, uploadId)) != aborts_.end()) return;
  aborts_.emplace_back(key, uploadId);
  ++changes_;
}

// Both lists change under one lock, so no other thread finds an upload in neither.
void LKeptUploads::AbortAllLater() {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [i, upload] : uploads_) aborts_.emplace_back(upload.key, upload.uploadId);
  uploads_.clear();
  ++changes_;
}

// The caller takes over the aborts: nothing here puts back one that it fails to send.
std::vector<std::pair<AnsiString, AnsiString>> LKeptUploads::TakeAborts() {
  std::vector<std::pair<AnsiString, AnsiString>> taken;
  std::lock_guard<std::mutex> guard(lock_);
  taken.swap(aborts_);
  if (!taken.empty()) ++changes_;
  return taken;
}

bool LKeptUploads::Keeps(const AnsiString& uploadId) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [i, upload] : uploads_)
    if (upload.uploadId == uploadId) return true;
  return false;
}

bool LKeptUploads::AbortsWaiting() const {
  std::lock_guard<std::mutex> guard(lock_);
  return !aborts_.empty();
}

// The list is taken out under the lock but sent without it, so that Keep, Find and the others need
// not wait for the store.
void LKeptUploads::SendAborts(LObjClient& client) {
  std::vector<std::pair<AnsiString, AnsiString>> waiting;
  {
    std::lock_guard<std::mutex> guard(lock_);
    waiting.swap(aborts_);
    // An abort would end the upload that a try continues (a record written while a replaced
    // file's upload was given up and then kept again).
    const size_t all = waiting.size();
    std::erase_if(waiting, [this](const auto& abort) {
      return std::any_of(uploads_.begin(), uploads_.end(), [&](const auto& kept) { return kept.second.uploadId == abort.second; });
    });
    if (waiting.size() != all) ++changes_;
  }
  std::vector<std::pair<AnsiString, AnsiString>> left;
  for (const auto& [key, uploadId] : waiting)
    if (!SendAbort(client, key, uploadId)) left.emplace_back(key, uploadId);
  std::lock_guard<std::mutex> guard(lock_);
  // If every abort failed, the list is as it was and no change is counted; with one of three left,
  // there is one to save. Those left go back in front of any added meanwhile.
  if (left.size() != waiting.size()) ++changes_;
  aborts_.insert(aborts_.begin(), left.begin(), left.end());
}

uint64_t LKeptUploads::Changes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return changes_;
}

// Removes nothing from ini, so entries already there under numbers no longer kept would stay.
void LKeptUploads::Write(LIniFileConfig& ini) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [i, upload] : uploads_) {
    // Read relies on this order of fields, for example "20|10|id|e1,e2|key|d1,d2". A bar inside a
    // field, or a comma inside an ETag or digest, would break the split.
    const AnsiString line = AnsiString(std::to_string(upload.size)) + "|" + AnsiString(std::to_string(upload.partSize)) +
                            "|" + upload.uploadId + "|" + Joined(upload.etags, ",") + "|" + upload.key + "|" +
                            Joined(upload.digests, ",");
    ini.WriteString(kUploadsSection, WideString(i), WideString(line));
  }
  for (size_t n = 0; n < aborts_.size(); ++n)
    ini.WriteString(kAbortsSection, WideString(static_cast<int32_t>(n)),
                    WideString(aborts_[n].second + "|" + aborts_[n].first));
}

// Replaces both lists with the file's, leaving the change and replacement counts alone.
void LKeptUploads::Read(LIniFileConfig& ini) {
  std::lock_guard<std::mutex> guard(lock_);
  uploads_.clear();
  aborts_.clear();
  LStringList names;
  ini.ReadSection(kUploadsSection, names);
  for (uint32_t n = 0; n < names.Count(); ++n) {
    std::vector<AnsiString> fields;
    AnsiString(ini.ReadString(kUploadsSection, names[n], u"")).Split(fields, '|');
    LKeptUpload upload;
    // Five fields: kept before the digests were; read, but not continued (Fits).
    if (fields.size() == 5 || fields.size() == 6) {
      // strtoull gives 0 for text without digits, so the check for zero sizes below catches a
      // damaged number too.
      upload.size = std::strtoull(fields[0].c_str(), nullptr, 10);
      upload.partSize = std::strtoull(fields[1].c_str(), nullptr, 10);
      upload.uploadId = fields[2];
      if (!fields[3].empty()) fields[3].Split(upload.etags, ',');
      upload.key = fields[4];
      if (fields.size() == 6 && !fields[5].empty()) fields[5].Split(upload.digests, ',');
    }
    const int32_t i = names[n].ToInt();
    // A line with any other number of fields ends here as well, since its upload was left
    // unfilled.
    if (upload.size == 0 || upload.partSize == 0 || upload.uploadId.empty() || upload.key.empty() || i < 0) {
      Log(1, u"LKeptUploads::Read", u"An unreadable kept upload is dropped: " + names[n]);
      continue;
    }
    uploads_[i] = upload;
  }
  LStringList numbers;
  ini.ReadSection(kAbortsSection, numbers);
  for (uint32_t n = 0; n < numbers.Count(); ++n) {
    std::vector<AnsiString> fields;
    AnsiString(ini.ReadString(kAbortsSection, numbers[n], u"")).Split(fields, '|');
    // The file has the upload id first, the list the key first, hence the swap. The entry's number
    // is not kept: Write counts anew from 0.
    if (fields.size() == 2 && !fields[0].empty() && !fields[1].empty()) aborts_.emplace_back(fields[1], fields[0]);
  }
}
