#include "Strandel/QueueThread.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "DicomSet/DataSetHandle.h"
#include "DicomSet/Tags.h"
#include "DicomSet/TransferSyntax.h"
#include "DicomSet/ValueRecord.h"
#include "Strandel/Commands.h"
#include "Strandel/DicomText.h"
#include "Strandel/KeptUploads.h"
#include "Strandel/PartUpload.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/StoreFailureText.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadByteProgress.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"
#include "WebService/ObjStorageParam.h"

namespace {

constexpr char16_t kQueueThreadTag[] = u"LQueueThread::Process";
constexpr std::chrono::milliseconds kWorkerIdleLook{1000};
using namespace dicom::tag;
constexpr uint32_t kCloudMarkerTag = 0x00390005;
// The list's text for a file the store did not take, and how much of the client's reason follows it:
// the reason names the cause (a busy store, a refused request, the line), so the text blames nothing.
constexpr char16_t kUploadFailedText[] = u"上传文件错误";
constexpr size_t kReasonChars = 40;
// A refusal row has the whole line: the cause is what the clinic mends.
constexpr size_t kRefusalChars = 80;

// "<study>/<series>/<sop>.dcm", each part made a file-name part; empty when one is refused.
WideString ObjectKey(const WideString& study, const WideString& series, const WideString& sop) {
  WideString parts[3];
  const WideString* texts[3] = {&study, &series, &sop};
  for (int p = 0; p < 3; ++p)
    if (!MakeFileNamePart(*texts[p], parts[p])) return WideString();
  return parts[0] + u"/" + parts[1] + u"/" + parts[2] + u".dcm";
}

// What became of the job's file i, for a later try of the job (the queue sized the list before it
// armed the workers; each worker marks only its own entries).
void Mark(LUpQueueData& job, int32_t i, uint8_t what) {
  if (static_cast<size_t>(i) < job.FilesStored.size()) std::atomic_ref<uint8_t>(job.FilesStored[i]).store(what);
}

// A damaged object can be uploaded neither now nor on a later try: it goes to the error folder,
// logged, and the worker goes on with the job's other objects instead of failing them all. A later
// try of the job does not look for its file.
void SetAside(LUpQueueData& job, int32_t i, const WideString& path, const WideString& why) {
  Log(2, kQueueThreadTag, u"A damaged object is set aside in the error folder and not uploaded (" + why + u"): " + path);
  MoveErrorFile(path);
  Mark(job, i, LUpQueueData::kSetAside);
}

// The compressed copy of an object of a native syntax, for which the file is read whole; null when
// it cannot be compressed (it then goes from its file as it is).
std::unique_ptr<LStream> CompressedCopy(LStream& file, const WideString& path) {
  try {
    LMemoryStream whole;
    file.SetPosition(0);
    whole.LoadFromStream(file);
    whole.SetPosition(0);
    dicom::DataSetHandle set(&whole);
    if (set.GetErrorText().empty() && set.Compress(100, 0)) {
      auto compressed = std::make_unique<LMemoryStream>();
      set.SaveToStream(compressed.get());
      return compressed;
    }
  }
  LOG_CATCH_ALL(kQueueThreadTag)
  Log(1, kQueueThreadTag, u"Not recompressed, stored as it is: " + path);
  return nullptr;
}

// The bytes of file i that parts kept from earlier tries hold on the store (0 when none).
uint64_t KeptBytes(const LUpQueueData& job, int32_t i) {
  LKeptUpload kept;
  if (!job.PartUploads.Find(i, kept)) return 0;
  return kept.KeptBytes();
}

}  // namespace

LQueueThread* LQueueThread::GetInstance(int32_t index) {
  static std::mutex lock;
  static std::map<int32_t, LQueueThread*> workers;
  std::lock_guard<std::mutex> guard(lock);
  LQueueThread*& worker = workers[index];
  if (!worker) {
    worker = new LQueueThread(index);
    worker->Start();
  }
  return worker;
}

void LQueueThread::Execute() {
  while (!IsTerminated()) {
    // Idle workers sleep until the queue arms them (the look at the end flag once a second is all
    // an idle worker costs).
    if (!Go.WaitFor(true, kWorkerIdleLook)) continue;
    Busy = true;
    // The queue may have cleared Go between the wake-up and Busy: it then found this worker idle and
    // may have freed the job already. Busy is set before Go is looked at again, and the queue clears
    // Go before it looks at Busy, so one of the two always sees the other.
    if (!Go) {
      Busy = false;
      continue;
    }
    try {
      Process();
    }
    LOG_CATCH_ALL(u"LQueueThread::Execute")
    Go = false;
    Busy = false;
  }
}

bool LQueueThread::PauseWhileGo(int64_t milliseconds) {
  return !Go.WaitFor(false, std::chrono::milliseconds(milliseconds));
}

void LQueueThread::Process() {
  LUpQueueData* const job = Job;
  if (!job) return;
  failureShown_ = false;
  const std::vector<int32_t>& list = job->WorkerFiles[Index];
  Refused = false;
  Missing.clear();
  FirstMissing = kNoIndex;
  Damaged.clear();
  // One validated copy of the account serves the whole pass.
  std::unique_ptr<LObjStorageParam> account;
  // step is 0 while file k is taken again (replaced under its name while it was sent).
  for (size_t k = 0, step = 1;; k += step) {
    step = 1;
    if (k >= list.size()) {
      Done = true;
      Job = nullptr;
      return;
    }
    if (!Go) {
      Job = nullptr;
      return;
    }
    const int32_t i = list[k];
    if (i < 0 || static_cast<size_t>(i) >= job->Files.size()) continue;
    const WideString path = job->Files[i];
    if (job->FileHandled(i)) {
      CurIndex = i;
      continue;
    }
    // A file that is gone is no damaged object: nothing is set aside, and it is not counted as
    // handled, so the job cannot end "finished" without the object; it costs no other object of
    // the job, which the pass goes on to store. The queue fails the job naming it once the pass
    // is over.
    if (!FileExists(path)) {
      Log(2, kQueueThreadTag, u"A listed object's file is gone, the others are stored: " + path);
      Missing.push_back(i);
      if (FirstMissing.load() == kNoIndex) FirstMissing = i;
      continue;
    }
    // A repeat of the object may replace the file under its name while it is sent: what the
    // worker reads from the file it opened is then the old bytes.
    const uint64_t replacements = job->PartUploads.Replacements(i);
    const auto replaced = [job, i, replacements] { return job->PartUploads.Replacements(i) != replacements; };
    // Only the header is read first: an object that goes as it is (already compressed) is sent
    // from its file part by part, so a worker never holds a large object whole.
    std::unique_ptr<LFileStream> file;
    std::unique_ptr<dicom::DataSetHandle> header;
    // The file's length as the pass took it. Another process may cut the file short or empty it
    // while the pass holds it (a replacement by a repeat is a new file, the one held open keeps its
    // length): what is left is no longer the object received.
    uint64_t opened = 0;
    try {
      file = std::make_unique<LFileStream>(path, CFile::modeRead | CFile::shareDenyNone);
      opened = file->GetSize();
      header = dicom::DataSetHandle::ReadBefore(*file, dicom::kPixelDataTag);
    }
    LOG_CATCH_ALL(kQueueThreadTag)
    const auto cutSinceOpened = [&file, opened] { return file && file->GetSize() != opened; };
    if (!header) {
      const bool cut = cutSinceOpened();
      file.reset();  // closed before the file moves to the error folder
      if (cut) {
        EndCutShort(*job, i, path);
        return;
      }
      Log(2, kQueueThreadTag, path + u" fileSize=0,upload error!");
      SetAside(*job, i, path, u"empty or unreadable");
      CurIndex = i;
      continue;
    }
    dicom::DataSetHandle& set = *header;
    const WideString study = DicomText(set, kStudyInstanceUID);
    const WideString series = DicomText(set, kSeriesInstanceUID);
    const WideString sop = DicomText(set, kSOPInstanceUID);
    if (!set.GetErrorText().empty() || study.empty() || series.empty() || sop.empty()) {
      const WideString why =
          set.GetErrorText().empty() ? WideString(u"no Study, Series or SOP Instance UID") : set.GetErrorText();
      file.reset();
      SetAside(*job, i, path, why);
      CurIndex = i;
      continue;
    }
    if (job->UploadMode == 1 && DicomText(set, kCloudMarkerTag) == WideString(kCloudMarker)) {
      // The object comes from the cloud already.
      job->IsCloudCT = 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(100)));
      CurIndex = i;
      continue;
    }
    LTransferSyntax* syntax = set.GetTransferSyntax();
    std::unique_ptr<LStream> upload;
    if (syntax && !syntax->IsEncapsulated()) upload = CompressedCopy(*file, path);
    if (cutSinceOpened()) {
      upload.reset();
      file.reset();
      EndCutShort(*job, i, path);
      return;
    }
    // The body's length: that of the compressed copy, or of the file as the pass took it.
    const uint64_t taken = upload ? upload->GetSize() : opened;
    if (!upload) upload = std::move(file);
    const WideString key = ObjectKey(study, series, sop);
    if (key.empty()) {
      Log(2, kQueueThreadTag, u"The object's UIDs make no object name: " + path);
      Failed = true;
      CurIndex = i;
      continue;
    }
    if (!account) {
      // An account without keys (the work server answered the cloud parameters with code 0) fails
      // the step like a failed upload: the queue then counts the try instead of waiting for ever.
      try {
        account = LObjStorageParam::Create(job->OSSParam);
      } catch (const std::invalid_argument& e) {
        Log(2, kQueueThreadTag, u"No usable store account (" + WideString(e.what()) + u"), the step fails: " + job->StudyInstanceUID);
        {
          // No network fault: the row says what is missing.
          std::lock_guard<std::mutex> guard(failureLock_);
          failureText_ = WideString(kUploadFailedText) + u"（云存储参数不完整）";
          failureOutage_ = false;
        }
        Failed = true;
        Job = nullptr;
        return;
      }
    }
    const WideString name = account->GetCloudPath(key);
    const TryOutcome outcome = StoreWithTries(*job, i, *account, name, upload.get(), taken, replaced);
    if (outcome == TryOutcome::kReplaced) {
      Log(1, kQueueThreadTag, u"The file was replaced while it was sent, it is taken again: " + path);
      step = 0;
      continue;
    }
    if (outcome == TryOutcome::kCutShort) {
      upload.reset();  // closed before the file moves to the error folder
      file.reset();
      EndCutShort(*job, i, path);
      return;
    }
    if (outcome == TryOutcome::kStopped) {
      // Stopped: the file stays not uploaded; the next pass tries it again.
      Job = nullptr;
      return;
    }
    if (outcome == TryOutcome::kRefused) {
      // The same account is refused on every try and for every object: the job stops here.
      Refused = true;
      Failed = true;
      Log(2, kQueueThreadTag, u"The store refused the account, the job stops: " + Refusal);
      Job = nullptr;
      return;
    }
    if (outcome == TryOutcome::kStored) {
      Mark(*job, i, LUpQueueData::kStored);
    } else {
      Failed = true;
      Log(2, kQueueThreadTag, u"FILE UPLOAD FAIL :" + path);
    }
    CurIndex = i;
  }
}

void LQueueThread::EndCutShort(LUpQueueData& job, int32_t i, const WideString& path) {
  SetAside(job, i, path, u"cut short while it was sent");
  Damaged = path;
  Failed = true;
  Job = nullptr;
}

// Each try may itself last seconds (the store client retries a refused connection or a busy store
// on its own), so the tries of one file end after kTries failed ones or once kTryWindowMs have
// passed without the file moving and without the store answering the study's other requests,
// whichever comes first: an outage costs the job seconds, and the list's retry of the failed job
// comes back for the file later; a large object whose try broke off after moving bytes is tried
// again at once. Once the store answered the study's other requests since the file's tries began
// (another worker's object stored, a part taken), a failed try is no failure of the study's upload:
// the store is at work and turned this request down alone, so the try is neither shown nor
// counted; a store that stops answering altogether ends the tries with the window all the same. A
// probe of the store (the job's Probe) is one try.
LQueueThread::TryOutcome LQueueThread::StoreWithTries(LUpQueueData& job, int32_t i, LObjStorageParam& account,
                                                      const WideString& name, LStream* upload, uint64_t taken,
                                                      const std::function<bool()>& replaced) {
  const int64_t window = ScaledMs(kTryWindowMs);
  const uint64_t size = static_cast<size_t>(i) < job.FileSizes.size() && job.FileSizes[i] > 0
                            ? static_cast<uint64_t>(job.FileSizes[i]) : 0;
  // Every byte the client sends reaches the row, and a stop ends the request under way at once (a
  // part cut off is sent again whole by the next try; the parts before it are kept).
  const auto stopped = [this] { return !Go; };
  LUploadByteProgress progress(job, Index, size, upload->GetSize(), stopped);
  LObjClient* const watched = account.GetClient();
  struct WatchScope {
    LObjClient* client;
    ~WatchScope() {
      if (client) client->WatchSent(nullptr);
    }
  } scope{watched};
  if (watched) watched->WatchSent(&progress);
  // A large object goes in parts and is left between two of them once Go is cleared; the parts
  // kept from an earlier pass are checked against this source by the first try only.
  AnsiString checkedUpload;
  LPartUploadHooks hooks;
  hooks.stopped = stopped;
  hooks.replaced = replaced;
  hooks.progress = &progress;
  hooks.body = [&progress](uint64_t bytes) { progress.Expect(bytes); };
  hooks.checkedUpload = &checkedUpload;
  // A body cut short since the pass took the file would be sent as the object, short or empty, and
  // called stored.
  const auto cutShort = [&] { return upload->GetSize() != taken && !replaced(); };
  const int64_t triesBeganMs = LUploadByteProgress::SteadyNowMs();
  for (int32_t attempt = 0, failed = 0; failed < kTries; ++attempt) {
    if (cutShort()) return TryOutcome::kCutShort;
    upload->SetPosition(0);
    progress.Reset(KeptBytes(job, i));
    const LPartOutcome put = PutJobFile(job, i, account, name, *upload, hooks);
    // Replaced while it went: the old bytes may be what the store took.
    const bool sourceReplaced = put == LPartOutcome::kReplaced || replaced();
    // Cut while it went: the store may have taken what was left.
    if (put == LPartOutcome::kStored && !sourceReplaced) return cutShort() ? TryOutcome::kCutShort : TryOutcome::kStored;
    if (put == LPartOutcome::kStopped || !Go) return TryOutcome::kStopped;
    if (sourceReplaced) return TryOutcome::kReplaced;
    LObjClient* client = account.GetClient();
    if (client && client->ErrorCode() == kObjErrorRefused) {
      Refusal.AssignUtf8(client->ErrorStr().data(), static_cast<int32_t>(client->ErrorStr().size()));
      RefusalKind = StoreRefusalCause(client->ErrorStr(), name, kRefusalChars);
      return TryOutcome::kRefused;
    }
    progress.Reset(KeptBytes(job, i));
    Log(0, kQueueThreadTag, u"maybe something" + WideString(attempt));
    const int64_t studyAnsweredMs = job.RunLastAnsweredMs.load();
    const bool storeAtWork = studyAnsweredMs >= triesBeganMs;
    if (!storeAtWork) ++failed;
    NoteTryFailure(job, account, name, !storeAtWork);
    if (job.Probe.load()) break;
    // A try the store answered with a failure (a busy store, a gateway's 502) sent its body for
    // nothing: only what the store took, of this file or of the study's others, gives the tries more
    // time, so a store that refuses every upload ends them within the window, as an outage does.
    const bool turnedDown = client && StoreAnswered(client->ErrorStr());
    const int64_t movedMs = std::max(turnedDown ? progress.LastAnsweredMs() : progress.LastMovedMs(), studyAnsweredMs);
    if (LUploadByteProgress::SteadyNowMs() - movedMs >= window) {
      Log(1, kQueueThreadTag, u"The tries of this file end after " + WideString(attempt + 1) + u": the try window passed without progress");
      break;
    }
    if (!PauseWhileGo(ScaledMs(1000))) return TryOutcome::kStopped;
  }
  // A later pass would take what is left for the object.
  return cutShort() ? TryOutcome::kCutShort : TryOutcome::kFailed;
}

// The first failed try of a pass that counts shows the failure in the list at once, with the
// client's reason, instead of after the last try: the row would read as a stalled upload meanwhile.
// Each failed try keeps its text, and whether it says the store is busy or out of reach, for the
// queue, which shows it again when the file fails.
void LQueueThread::NoteTryFailure(LUpQueueData& job, LObjStorageParam& account, const WideString& name, bool counts) {
  WideString text = kUploadFailedText;
  LObjClient* client = account.GetClient();
  const AnsiString reason = client ? client->ErrorStr() : AnsiString();
  if (!reason.empty()) text += u"（" + StoreFailureKind(reason, name, kReasonChars) + u"）";
  {
    std::lock_guard<std::mutex> guard(failureLock_);
    failureText_ = text;
    failureOutage_ = StoreOutage(reason, name);
  }
  if (!counts || failureShown_) return;
  failureShown_ = true;
  LJSON message;
  message["command"].SetInt(cmd::kStatusText);
  message["StudyUID"].SetString(job.StudyUID);
  message["message"].SetString(text);
  LFrameObject::UserMessageTo(job.Window, message);
}

WideString LQueueThread::FailureText() const {
  std::lock_guard<std::mutex> guard(failureLock_);
  return failureText_;
}

bool LQueueThread::FailedForOutage() const {
  std::lock_guard<std::mutex> guard(failureLock_);
  return failureOutage_;
}

void LQueueThread::ClearFailureText() {
  std::lock_guard<std::mutex> guard(failureLock_);
  failureText_.clear();
  failureOutage_ = false;
}
