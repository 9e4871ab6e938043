// The multipart upload of one large file of a job, part by part through the store client, so that
// it can be left between two parts and continued later. The upload, the ETags of the parts the
// store took and the digests of the bytes they were sent from are kept in the job's LKeptUploads
// after every part; a stop or a failed part leaves them there (nothing is aborted: the next try,
// also of a later run, adopts the upload and sends only the parts after them). A kept upload of
// another object, size or part cut, or whose kept parts are no longer the source's bytes
// (KeptUploadCheck.h), is not continued and waits for its abort; so does an upload whose
// completion the store turned down (the kept ETags were not what it holds), and a new one starts
// from the first part; an upload the store no longer knows (a part answered NoSuchUpload) is
// forgotten and started anew. A completion whose answer was lost, or that finds no such upload, is
// followed by a look at the stored object before anything is sent again, through a client of its
// own (a HEAD refused to keys that may only write is no refusal of the account, and the try reports
// the completion's own failure): an upload the store no longer knows starts over unless the object
// is proven whole, and one whose completion the store keeps turning down while the object is not
// there starts over after a few such answers, its abort queued. Once the object is stored whole,
// the store's uploads of its key are listed and each still begun there waits for its abort too: one
// whose start the store took while its answer never came back (the process ended first, or the
// client sent the start again) is known to the store alone; a listing the store did not answer is
// handed to the caller (listLater) to be tried again. Aborts that wait are sent
// once the store answered this upload, through a client of their own. A source whose file is
// replaced while it is sent leaves its upload kept between parts, for a try from the new bytes.
// The kept uploads and waiting aborts of a job that goes for good, or ends stored, are handed over
// with it (PartAborts.h).
#pragma once

#include <cstdint>
#include <functional>

#include "SysUtils/AnsiString.h"

class LKeptUploads;
class LObjClient;
class LObjProgressNotifyEvent;
class LStream;

// kReplaced: the source was replaced under its name while it was sent (LPartUploadHooks::replaced).
enum class LPartOutcome { kStored, kFailed, kStopped, kReplaced };

struct LPartUploadHooks {
  // Asked before each part: true ends the upload there (kStopped).
  std::function<bool()> stopped;
  // Asked before each part and before the completion: true when the source's file was replaced
  // since the source was read from it. The upload is left there, kept as it is (kReplaced): the
  // bytes sent are the old ones, and the next try, from the new bytes, checks the kept parts.
  std::function<bool()> replaced;
  // Called when the kept state changed; now when it must be written at once (a new upload, the
  // end of the loop), otherwise the callee may wait with it.
  std::function<void(bool now)> save;
  LObjProgressNotifyEvent* progress = nullptr;
  // Told the body of the requests that carry the file's bytes (each part, or the file whole) before
  // they go; may be empty.
  std::function<void(uint64_t bytes)> body;
  // A client of the same store for the aborts that wait, never the one of the upload that goes on
  // (an abort adopts the upload it ends); null when none can be made.
  std::function<LObjClient*()> abortClient;
  // Told the key of a stored object whose uploads in parts the store did not list, and the client
  // whose listing failed: they are to be listed and aborted later; may be empty.
  std::function<void(const AnsiString& key, LObjClient& failed)> listLater;
  // The caller's note, kept across its tries with the same source: the id of the upload whose kept
  // parts are known to be this source's bytes (checked once, or begun from it), so that a later try
  // does not read and hash them again. Null: every try checks.
  AnsiString* checkedUpload = nullptr;
};

// The store client's failure text carries the store's own answer (an HTTP status, an error
// document), not a line that broke or stayed silent.
bool StoreAnswered(const AnsiString& why);

// Sources from this size on are sent in parts.
inline constexpr uint64_t kPartUploadFrom = 5u << 20;
// The part size for a source: S3's smallest part (the last may be smaller), larger only where
// 10000 parts would not hold the source. Small parts keep a stop short on a slow line.
uint64_t PartSizeFor(uint64_t size);

LPartOutcome UploadInParts(LObjClient& client, const AnsiString& key, LStream& source, uint64_t size,
                           LKeptUploads& kept, int32_t file, const LPartUploadHooks& hooks);

class LObjStorageParam;
class LUpQueueData;
class WideString;

// File i of the job under the object name: in parts, kept with the job (written with its
// _data.ini), when the account is an S3 or OSS store and the source is large enough; otherwise
// (the local folder of the debug store, a small source) in one PutStream of the account. The
// caller's hooks give stopped, replaced, progress and checkedUpload; save and abortClient are the
// job's, and listLater hands a listing to the aborts that wait (PartAborts.h).
LPartOutcome PutJobFile(LUpQueueData& job, int32_t i, LObjStorageParam& account, const WideString& name,
                        LStream& source, LPartUploadHooks hooks);
