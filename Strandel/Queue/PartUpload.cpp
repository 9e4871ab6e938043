#include "Strandel/PartUpload.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "Strandel/KeptUploadCheck.h"
#include "Strandel/KeptUploads.h"
#include "Strandel/PartAborts.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/StringListA.h"
#include "SysUtils/TimeScale.h"
#include "WebService/ObjClient.h"
#include "WebService/ObjStorageParam.h"

namespace {

constexpr char16_t kPartUploadTag[] = u"UploadInParts";
constexpr int64_t kKeptSaveMs = 2000;
// Completions the store may turn down (the object not there after each) before the upload starts
// over: a store that lost the upload may answer with a 500 instead of NoSuchUpload.
constexpr int32_t kCompletionsTurnedDown = 3;

// The kept upload of the file when it fits this source and its kept parts are the source's bytes,
// else a new one (empty id on failure); one that does not fit waits for its abort.
// checked, when given, names the upload whose kept parts were found to be this source's bytes by an
// earlier try (the parts kept since were sent from the source itself): they are not read again.
LKeptUpload AdoptOrBegin(LObjClient& client, const AnsiString& key, LStream& source, uint64_t size, uint64_t partSize,
                         LKeptUploads& kept, int32_t file, LMemoryStream& buffer, AnsiString* checked, bool& begun) {
  LKeptUpload upload;
  begun = false;
  if (kept.Find(file, upload)) {
    int32_t differing = 0;
    if (upload.Fits(key, size, partSize) &&
        ((checked && *checked == upload.uploadId) || KeptPartsMatch(upload, source, buffer, differing))) {
      if (checked) *checked = upload.uploadId;
      client.InitiateMultipartUpload(key, upload.uploadId);
      Log(1, kPartUploadTag, u"Continued after part " + WideString(static_cast<int32_t>(upload.etags.size())) + u": " +
                                 WideString(key));
      return upload;
    }
    Log(1, kPartUploadTag, (differing ? u"The source's part " + WideString(differing) + u" is not what was sent"
                                      : WideString(u"The source is not the one its kept upload was sent from")) +
                               u", the upload starts over: " + WideString(key));
    kept.Forget(file);
    kept.AbortLater(upload.key, upload.uploadId);
  }
  upload = LKeptUpload{key, client.InitiateMultipartUpload(key), size, partSize, {}, {}};
  begun = !upload.uploadId.empty();
  if (begun) kept.Keep(file, upload);
  if (begun && checked) *checked = upload.uploadId;
  return upload;
}

// The waiting aborts go through a client of their own: an abort adopts the upload it ends, and the
// upload that goes on must not be sent to it.
void SendWaitingAborts(LKeptUploads& kept, const LPartUploadHooks& hooks) {
  if (!kept.AbortsWaiting() || !hooks.abortClient) return;
  if (LObjClient* client = hooks.abortClient()) kept.SendAborts(*client);
}

// The source's file was replaced while the upload went on: the upload is left as it is kept.
bool SourceReplaced(const LPartUploadHooks& hooks, const AnsiString& key) {
  if (!hooks.replaced || !hooks.replaced()) return false;
  Log(1, kPartUploadTag, u"The file was replaced while it was sent, the upload is left between parts: " + WideString(key));
  hooks.save(true);
  return true;
}

// The store answered the completion and turned its parts down; any other failure is an outage the
// client's own retries did not ride out. S3 and OSS name these the same: a part missing or not
// with that ETag, no such upload, parts not in ascending order, a part other than the last below
// the smallest size. Both clients carry the store's code in their failure text.
bool CompletionRefused(const AnsiString& why) {
  for (const char* code : {"InvalidPartOrder", "InvalidPart", "NoSuchUpload", "EntityTooSmall"})
    if (why.Contains(code)) return true;
  return false;
}

// The client the stored object is looked at through: one of its own where there is one, so that
// the look's requests (a HEAD that keys which may only write are refused) do not replace the
// completion's failure, which is what the try reports.
LObjClient& LookClient(LObjClient& client, const LPartUploadHooks& hooks) {
  LObjClient* own = hooks.abortClient ? hooks.abortClient() : nullptr;
  return own ? *own : client;
}

// Once the object is stored whole, no upload of its key is needed any more. An upload begun whose
// answer never came back (the process ended first, or the client sent the start again after an
// answer was lost) is known to the store alone and would stay pending, billed, for good: every
// upload of the key the store still holds begun waits for its abort. A listing the store did not
// answer is handed over to be tried again (hooks.listLater).
void AbortLeftUploads(LObjClient& client, const AnsiString& key, LKeptUploads& kept, const LPartUploadHooks& hooks) {
  std::vector<AnsiString> ids;
  if (!client.ListMultipartUploads(key, ids)) {
    Log(1, kPartUploadTag, u"The store's uploads in parts of the object could not be listed (" + WideString(client.ErrorStr()) +
                               u"): " + WideString(key));
    if (hooks.listLater) hooks.listLater(key, client);
    return;
  }
  for (const AnsiString& id : ids) {
    Log(1, kPartUploadTag, u"An upload in parts of a stored object is left on the store, it is aborted: " + WideString(key));
    kept.AbortLater(key, id);
  }
}

// One go of the upload; startOver is set when the store no longer knows the upload (forgotten, its
// abort queued), so that a new one may begin at once.
LPartOutcome UploadOnce(LObjClient& client, const AnsiString& key, LStream& source, uint64_t size, LKeptUploads& kept,
                        int32_t file, const LPartUploadHooks& hooks, bool& startOver) {
  const uint64_t partSize = PartSizeFor(size);
  LMemoryStream part;
  bool begun = false;
  LKeptUpload upload = AdoptOrBegin(client, key, source, size, partSize, kept, file, part, hooks.checkedUpload, begun);
  if (upload.uploadId.empty()) {
    hooks.save(true);
    return LPartOutcome::kFailed;
  }
  // The store answered the new upload's start: the aborts that wait can go.
  if (begun) {
    hooks.save(true);
    SendWaitingAborts(kept, hooks);
  }
  const uint64_t parts = (size + partSize - 1) / partSize;
  bool answered = begun;
  for (uint64_t number = upload.etags.size() + 1; number <= parts; ++number) {
    if (hooks.stopped && hooks.stopped()) {
      hooks.save(true);
      return LPartOutcome::kStopped;
    }
    if (SourceReplaced(hooks, key)) return LPartOutcome::kReplaced;
    const uint64_t offset = (number - 1) * partSize;
    const uint64_t count = std::min(partSize, size - offset);
    part.SetSize(count);
    source.SetPosition(offset);
    if (stream_util::ReadAll(source, part.Memory(), count) != count) {
      Log(2, kPartUploadTag, u"The source could not be read for part " + WideString(static_cast<int32_t>(number)));
      hooks.save(true);
      return LPartOutcome::kFailed;
    }
    if (hooks.body) hooks.body(count);
    const AnsiString etag = client.UploadPart(static_cast<int32_t>(number), &part);
    if (etag.empty()) {
      // Kept as it is: the next try sends this part and those after it under the same upload. An
      // upload the store no longer knows (aborted, or expired by the bucket's rules) holds
      // nothing more: it is forgotten, its abort queued (it answers at once), and a new one begins.
      if (client.ErrorStr().Contains("NoSuchUpload")) {
        Log(1, kPartUploadTag, u"The store no longer knows the upload, it starts over: " + WideString(key));
        kept.Forget(file);
        kept.AbortLater(upload.key, upload.uploadId);
        startOver = true;
      }
      hooks.save(true);
      return LPartOutcome::kFailed;
    }
    if (!answered) {
      answered = true;
      SendWaitingAborts(kept, hooks);
    }
    upload.etags.push_back(etag);
    upload.digests.push_back(PartDigest(part.Memory(), count));
    kept.Keep(file, upload);
    hooks.save(false);
    if (hooks.progress)
      hooks.progress->OnProgress(static_cast<int32_t>(std::min<uint64_t>(99, (offset + count) * 100 / size)));
  }
  if (SourceReplaced(hooks, key)) return LPartOutcome::kReplaced;
  LStringListA etags;
  for (const AnsiString& etag : upload.etags) etags.Add(etag);
  bool stored = client.CompleteMultipartUpload(etags);
  const AnsiString why = stored ? AnsiString() : client.ErrorStr();
  const bool unknown = why.Contains("NoSuchUpload");
  const bool accountRefused = !stored && client.ErrorCode() == kObjErrorRefused;
  // A completion whose answer did not come, or that finds no such upload, may have taken: the
  // object is looked at before anything is sent again.
  LStoredLook look = LStoredLook::kUnknown;
  if (!stored && !accountRefused && (unknown || !CompletionRefused(why))) {
    look = LookAtStoredObject(LookClient(client, hooks), WideString(key), source, size, upload.digests, hooks.stopped);
    if (look == LStoredLook::kWhole) {
      Log(1, kPartUploadTag, u"The completion's answer was lost, the stored object is whole: " + WideString(key));
      stored = true;
      // The object may be whole from an earlier upload while this completion never reached the
      // store: the upload would stay pending (and billed). Its abort goes; one the completion
      // took is no longer known and counts as done.
      kept.AbortLater(key, upload.uploadId);
    }
  }
  if (stored) {
    kept.Forget(file);
    AbortLeftUploads(LookClient(client, hooks), key, kept, hooks);
    SendWaitingAborts(kept, hooks);
    hooks.save(true);
    if (hooks.progress) hooks.progress->OnProgress(100);
    return LPartOutcome::kStored;
  }
  // An upload the store would not complete is not continued (its abort goes out with the others
  // the store answers for); one the store did not answer for is tried again as it is: aborting it
  // would throw away the parts stored. One it no longer knows (aborted, or ended by the bucket's
  // rules) holds nothing to complete: unless the object is proven whole, it starts over, also when
  // the look got no answer. A completion the store keeps answering with a failure while the object
  // is not there is not sent for ever either.
  if (!stored && !unknown && !CompletionRefused(why) && look == LStoredLook::kNotWhole && StoreAnswered(why)) {
    ++upload.completionsTurnedDown;
    kept.Keep(file, upload);
  }
  const bool turnedDown = upload.completionsTurnedDown >= kCompletionsTurnedDown;
  if (unknown || CompletionRefused(why) || turnedDown) {
    Log(1, kPartUploadTag, u"The completion was refused, the upload starts over: " + WideString(key));
    kept.Forget(file);
    if (!unknown) kept.AbortLater(key, upload.uploadId);
    SendWaitingAborts(kept, hooks);
    startOver = true;
  }
  hooks.save(true);
  return LPartOutcome::kFailed;
}

}  // namespace

// Both clients name a failure without an answer by its transport ("curl N" for OSS, the
// transport's kind for S3).
bool StoreAnswered(const AnsiString& why) {
  const size_t code = why.find(",code:");
  if (code != AnsiString::npos) return why.compare(code + 6, 5, "curl ") != 0;
  return why.Contains(": HTTP ");
}

uint64_t PartSizeFor(uint64_t size) { return std::max<uint64_t>(kPartUploadFrom, (size + 9999) / 10000); }

LPartOutcome UploadInParts(LObjClient& client, const AnsiString& key, LStream& source, uint64_t size,
                           LKeptUploads& kept, int32_t file, const LPartUploadHooks& hooks) {
  LPartOutcome outcome = LPartOutcome::kFailed;
  // An upload the store no longer knows is started over once in the same call.
  for (int32_t round = 0; round < 2; ++round) {
    bool startOver = false;
    outcome = UploadOnce(client, key, source, size, kept, file, hooks, startOver);
    if (!startOver) break;
  }
  return outcome;
}

LPartOutcome PutJobFile(LUpQueueData& job, int32_t i, LObjStorageParam& account, const WideString& name,
                        LStream& source, LPartUploadHooks hooks) {
  const uint64_t size = source.GetSize();
  // The local folder of the debug store writes the file whole.
  LObjClient* client = account.GetClient();
  if (!client || ObjBackendOfType(account.ObjType) == LObjBackend::Debug || size < kPartUploadFrom) {
    if (hooks.body) hooks.body(size);
    return account.PutStream(name, &source, hooks.progress) ? LPartOutcome::kStored : LPartOutcome::kFailed;
  }
  // The record is written at once for a new upload and at the end, between those at most every
  // few seconds: a run killed meanwhile sends again only the parts of those seconds.
  auto written = std::chrono::steady_clock::now();
  std::unique_ptr<LObjStorageParam> abortAccount;
  hooks.abortClient = [&]() -> LObjClient* {
    if (!abortAccount) abortAccount = LObjStorageParam::Create(account);
    return abortAccount->GetClient();
  };
  hooks.listLater = [&account](const AnsiString& key, LObjClient& failed) { ListUploadsLater(key, account, failed); };
  hooks.save = [&](bool now) {
    const auto clock = std::chrono::steady_clock::now();
    if (!now && clock - written < std::chrono::milliseconds(ScaledMs(kKeptSaveMs))) return;
    written = clock;
    std::lock_guard<std::mutex> guard(job.fieldsLock);
    job.SaveStoredMarks();
  };
  return UploadInParts(*client, AnsiString(name), source, size, job.PartUploads, i, hooks);
}
