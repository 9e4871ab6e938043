// LKeptUploads: the multipart uploads of a job's files that were begun and not completed, kept so
// that the next try (also in a later run) sends only the parts the store does not have yet, and
// the uploads left behind that still wait for their abort (the store did not answer when they were
// given up, so their parts still lie on it). Saved with the job's _data.ini:
//   [PartUploads] <file index>=<size>|<part size>|<upload id>|<ETag>,<ETag>,...|<object key>|<digest>,<digest>,...
//   [PartAborts]  <n>=<upload id>|<object key>
// The digests are the fingerprint of the source: the MD5 of the local bytes each kept part was sent
// from, so that a later try continues the upload only from the same bytes (KeptUploadCheck.h).
// A record without these sections keeps nothing; an entry that does not read whole is dropped
// (its file is sent from its start, as before); one without digests (written before they were
// kept) is not continued. Workers of the job use it at once: every member takes the object's own
// lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "SysUtils/AnsiString.h"

class LIniFileConfig;
class LObjClient;

struct LKeptUpload {
  AnsiString key;       // the object key as handed to the client
  AnsiString uploadId;
  uint64_t size = 0;    // of the source, and the part size it was cut into:
  uint64_t partSize = 0;  // another source or cut is not continued
  std::vector<AnsiString> etags;  // of parts 1..n, in order
  std::vector<AnsiString> digests;  // of the local bytes of parts 1..n (lower-case hexadecimal MD5)
  // Completions the store answered with a failure while the object was not there (this run only,
  // not saved): a store that never takes the completion has the upload started over.
  int32_t completionsTurnedDown = 0;
  bool Fits(const AnsiString& otherKey, uint64_t otherSize, uint64_t otherPartSize) const {
    return key == otherKey && size == otherSize && partSize == otherPartSize && digests.size() == etags.size();
  }
  // The bytes of the source its kept parts hold on the store.
  uint64_t KeptBytes() const { return std::min<uint64_t>(size, partSize * etags.size()); }
};

// Sends the abort of the upload through the client, which adopts the upload for it: never a client
// whose own upload goes on. True when the store took it or no longer knows the upload (nothing of it
// is left on the store either way).
bool SendAbort(LObjClient& client, const AnsiString& key, const AnsiString& uploadId);

class LKeptUploads {
 public:
  // The kept upload of file i; false when none.
  bool Find(int32_t i, LKeptUpload& upload) const;
  void Keep(int32_t i, const LKeptUpload& upload);
  void Forget(int32_t i);
  // The upload will not be continued: its abort waits for a store that answers.
  void AbortLater(const AnsiString& key, const AnsiString& uploadId);
  // The file was replaced (a repeat of its object under the same name). Its kept upload, if any,
  // stays: the next try checks its kept parts against the new bytes (continued when they are the
  // same, aborted otherwise). A worker sending the file meanwhile sends the old bytes: it sees the
  // replacement in Replacements and takes the file anew.
  void Replaced(int32_t i);
  // How often file i was replaced in this run.
  uint64_t Replacements(int32_t i) const;
  // Every kept upload of the job will not be continued (the job goes).
  void AbortAllLater();
  // The aborts waiting, as (object key, upload id), taken out: they are the caller's now.
  std::vector<std::pair<AnsiString, AnsiString>> TakeAborts();
  // Each kept upload's share of its source that its kept parts hold (0 to 1), by file index.
  std::map<int32_t, double> KeptShares() const;
  // Whether an upload of that id is kept (continued by a later try).
  bool Keeps(const AnsiString& uploadId) const;
  // Sends the waiting aborts through the client (one of their own, see SendAbort); those the store
  // took (or no longer knows) go, and so do those of an upload that is kept (again): it goes on.
  void SendAborts(LObjClient& client);
  bool AbortsWaiting() const;
  // Bumped by every change, so that a saver sees whether there is something new to write.
  uint64_t Changes() const;

  void Write(LIniFileConfig& ini) const;
  void Read(LIniFileConfig& ini);

 private:
  mutable std::mutex lock_;
  std::map<int32_t, LKeptUpload> uploads_;
  std::vector<std::pair<AnsiString, AnsiString>> aborts_;  // key, upload id
  std::map<int32_t, uint64_t> replacements_;
  uint64_t changes_ = 0;
};
