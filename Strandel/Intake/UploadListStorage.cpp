// The intake of received objects: the Storage SCP's two events on the connection threads, and
// command 3510 on the view's thread, which turns each stored object into a job entry.
#include <sys/statvfs.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "DicomNet/AfterAnswer.h"
#include "DicomNet/NotifiedConnection.h"
#include "DicomNet/SpillingStream.h"
#include "DicomSet/DataSetHandle.h"
#include "Strandel/Commands.h"
#include "Strandel/IntakeCompression.h"
#include "Strandel/IntakeJournal.h"
#include "Strandel/ReceivedObject.h"
#include "Strandel/StudyAccount.h"
#include "Strandel/TempFileRemoval.h"
#include "Strandel/ToothID.h"
#include "Strandel/TransferCopy.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadList.h"
#include "Strandel/UploadThread.h"
#include "Strandel/WindowObject.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/FileNamePart.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Log.h"
#include "SysUtils/MappedFileStream.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/NewFile.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SocketParams.h"
#include "SysUtils/SystemError.h"
#include "WebService/HashBucket.h"

namespace {

constexpr int32_t kReceivedMode = 1;
// Repeats of an object are logged once in this many.
constexpr int32_t kRepeatLogEvery = 20;
constexpr char16_t kCloudMarker[] = u"KORVAL Software Cloud Ver2.0";
// What the row of a study says while objects of it have no record line.
constexpr char16_t kDiskFullText[] = u"磁盘空间不足，部分影像尚未记录，空间释放后自动继续";
constexpr char16_t kRecordFailedText[] = u"部分影像记录写入失败，将自动重试：";
// Less free space than this in the queue folder's file system reads as a full disk.
constexpr uint64_t kDiskFullBytes = 1 << 20;


// The key of an association's writes: the connection the SCP's event is about. Not the address and
// port the event names: every association from one address (a gateway, a modality sending in
// parallel) shares them, and one association's release would then answer for another's objects.
// Empty outside an association.
std::string AssociationKey() {
  const uint64_t connection = dicomnet::NotifiedConnection();
  return connection ? std::to_string(connection) : std::string();
}

// "<SOP>.<b1>.<b2>": the buckets of the Study UID followed by the Series UID, so that every
// object of a series shares them.
WideString ReceivedFileName(const WideString& studyUID, const WideString& seriesUID, const WideString& sopUID) {
  const WideString series = studyUID + seriesUID;
  const HashBucketPair buckets = GetHashBucketW(series.c_str(), static_cast<int32_t>(series.size()));
  return sopUID + u"." + WideString(buckets.first) + u"." + WideString(buckets.second);
}

// A date-time text of the analysis in the list's own form; empty when empty or unreadable.
WideString DateTimeText(const WideString& text) {
  if (text.empty()) return WideString();
  return LDateTime(text, LDateTime::kDateAndTime).ToString();
}

}  // namespace

// A large object arrives in a spill file, not in memory: it is analysed and written into its own
// file through a mapping of that file, whose pages are given back as they are written. Small ones,
// which come by the hundred, stay in memory: a file and a mapping each would cost them their rate.
void LUploadList::OnDicomStorageBeginSCP(AnsiString, LStream** stream, LSocketParams*, const AnsiString&) {
  try {
    if (stream) *stream = new LSpillingStream(kSpilledObjectBytes, kObjectStreamGrowth);
  }
  LOG_CATCH_ALL(u"LUploadList::OnDicomStorageBeginSCP")
}

bool LUploadList::OnDicomStorageEndSCP(AnsiString, LStream* stream, LSocketParams*, const AnsiString&) {
  const std::unique_ptr<LStream> owned(stream);
  bool stored = false;
  try {
    stored = StoreReceived(owned.get(), AssociationKey());
  }
  LOG_CATCH_ALL(u"LUploadList::OnDicomStorageEndSCP")
  return stored;
}

// The device releases the association once every object was answered: before the release is
// answered, what the association stored (objects, their names and journal lines) is flushed to
// the device, so that a power loss then loses none of them. Only its own files: a flush of the
// whole file system would wait for every other writer of the machine. What could not be flushed
// is not answered: the association is aborted, and the device, which keeps every object it was
// not told is stored, sends them again. Once the device has the answer (or at once, after an
// abort), the compressions its objects waited for start.
void LUploadList::OnDicomDisconnectSCP(AnsiString, int, AnsiString, int, int) {
  try {
    const std::string association = AssociationKey();
    {
      std::lock_guard<std::mutex> guard(associationFoldersLock_);
      associationFolders_.erase(association);
    }
    int error = 0;
    if (!unflushed_.Flush(association, error)) {
      Log(2, u"LUploadList::OnDicomDisconnectSCP", u"Received objects not flushed: " + GetLastErrorTextW(error));
      dicomnet::RefuseRelease();
    }
    dicomnet::AfterAnswer([this, association] { compressions_->End(association); });
  }
  LOG_CATCH_ALL(u"LUploadList::OnDicomDisconnectSCP")
}

// True when the object was stored, and also when the analysis left it out on purpose and its bytes
// are kept (the device is not asked to send it again); false when an accepted object could not be
// written or the analysis could not take it (it is parked, and the device keeps its own copy).
bool LUploadList::StoreReceived(LStream* stream, const std::string& association) {
  if (!stream) return false;
  LMemoryStream* memory = dynamic_cast<LMemoryStream*>(stream);
  std::unique_ptr<LMemoryStream> copy;
  if (auto* spilling = dynamic_cast<LSpillingStream*>(stream)) {
    memory = spilling->InMemory();
    if (!memory) {
      copy = std::make_unique<LMappedFileStream>(WideString(spilling->SpillPath()));
      memory = copy.get();
    }
  }
  if (!memory) {
    copy = std::make_unique<LMemoryStream>(kObjectStreamGrowth);
    stream->SetPosition(0);
    copy->LoadFromStream(*stream);
    memory = copy.get();
  }
  LReceivedObject request;
  request.tempdir = SharedFolder();
  // While forwarding is on, received objects also go to the forwarder's folder.
  request.transferdir = ForwardingFolder();
  // Shared with the post to the list, which waits until the device has its answer.
  const auto message = std::make_shared<LJSON>();
  LJSON& info = *message;
  request.ToJSON(info, LReceivedObject::kRequest);
  // The device waits for its answer: the compression the analysis asks for is done later, off
  // this thread, once the object is stored and recorded.
  ObjectCompression compression;
  // A changed object comes back as its set, written straight into its file: a rewritten copy
  // beside the received one would hold a large object twice.
  std::unique_ptr<dicom::DataSetHandle> corrected;
  if (!AnalyseObject(*memory, info, &compression, &corrected)) {
    if (RefuseObject(*memory, info)) return false;
    return KeepLeftOutReceived(*memory, info, association);
  }

  LReceivedObject object = LReceivedObject::FromJSON(info);
  WideString pendingCopyMark;
  // The object, its journal line and its job go to the folders of the account that took it.
  const StoreFolder folder = AssociationFolder(association, object.Account);
  const WideString path = StoreAnalysedObject(*memory, object, u"LUploadList::OnDicomStorageEndSCP", true, &compression,
                                              &pendingCopyMark, &folder, corrected.get());
  if (path.empty()) return false;

  object.file = path;
  object.UploadMode = kReceivedMode;
  // Added to what the analysis wrote, whatever that holds, so the journal line keeps its form.
  object.ToJSON(info, LReceivedObject::kAnnouncement);
  // The device forgets the object once it is told it is stored: before that, the object and a
  // record naming it are written, so that the reload finds it whenever the job's own record has
  // not caught up (the list takes the message on another thread, later).
  WideString journal;
  const bool journalled = JournalReceivedObject(info, object.StudyUID, &journal, RecordFolderOf(object));
  // The files go to the flusher (whose thread this wakes) and the message to the list once the
  // device has its answer; the release, which waits for the flush, comes after that.
  dicomnet::AfterAnswer([this, association, path, pendingCopyMark, journal, journalled, message] {
    unflushed_.Add(association, path, true);
    if (!pendingCopyMark.empty()) unflushed_.Add(association, pendingCopyMark, true);
    if (!journalled) return;
    unflushed_.Add(association, journal, false);
    PostToWindow(*message);
  });
  return journalled;
}

// An object the analysis left out on purpose (a scout beside a CT study's axial slices) is
// answered Success, so that the device does not send it again, only once its bytes are kept in the
// error folder, flushed with the association's objects, and its study shows why
// (a refused row). A volume taken as slices gives no reason: its slices come on their own; what
// is excluded by design is passed over, as in the shared folder.
bool LUploadList::KeepLeftOutReceived(LMemoryStream& object, const LJSON& info, const std::string& association) {
  constexpr char16_t kTag[] = u"LUploadList::OnDicomStorageEndSCP";
  if (LUploadThread::LeftOutReason(info).empty() || PassOverExcluded(info, kTag, u"a received object")) return true;
  const WideString kept = KeepLeftOut(object, info, kTag, u"a received object");
  if (kept.empty()) return false;
  dicomnet::AfterAnswer([this, association, kept] { unflushed_.Add(association, kept, true); });
  return true;
}

LUploadList::StoreFolder LUploadList::AssociationFolder(const std::string& association, const WideString& account) {
  {
    std::lock_guard<std::mutex> guard(associationFoldersLock_);
    const auto known = associationFolders_.find(association);
    if (known != associationFolders_.end() && known->second.account == account) return known->second;
  }
  // Outside the lock: the check makes the folder when it is missing.
  StoreFolder folder;
  folder.path = DicomFolderOf(account);
  folder.newFileMode = LNewFile::ModeIn(folder.path);
  folder.association = association;
  folder.account = account;
  std::lock_guard<std::mutex> guard(associationFoldersLock_);
  // An object without an association (no peer to name it) has its folder checked each time; an
  // association whose objects another account takes from a login on goes to that one's.
  if (!association.empty()) associationFolders_.insert_or_assign(association, folder);
  return folder;
}

WideString LUploadList::StoreAnalysedObject(LMemoryStream& stream, const LReceivedObject& object, const char16_t* tag,
                                            bool logExisting, const ObjectCompression* compression,
                                            WideString* pendingCopyMark, const StoreFolder* folder,
                                            dicom::DataSetHandle* corrected) {
  const WideString name = ReceivedFileName(object.StudyUID, object.SeriesUID, object.SopUID);
  WideString path;
  if (!JoinFileNamePart(folder ? folder->path : DicomFolderOf(object.Account), name, u".dcm", path)) {
    Log(2, tag, u"The object's UIDs make no file name: " + name);
    return WideString();
  }
  // While forwarding is on, the forwarder gets a copy; one already waiting stays.
  WideString transferPath;
  if (!object.transferdir.empty() && !JoinFileNamePart(object.transferdir, name, u".dcm", transferPath))
    transferPath.clear();
  // A new copy replaces an old one in one rename, so a worker reading the old file never sees it
  // cut short. A received object that is new is written in place instead (a temporary file and a
  // rename per object cost the connection thread most of its time): it is journalled only once it
  // is whole, and the reload removes a file that no record names, which is what a process killed
  // mid-write leaves. Either is flushed to the device with the rest of the association's objects
  // before the release is answered: a flush each would cost the intake half its rate.
  // The exclusive create tells whether the file exists: no look-up of the name before it.
  std::unique_ptr<LNewFile> fresh;
  if (compression) fresh = folder ? LNewFile::Create(path, folder->newFileMode) : LNewFile::Create(path);
  const bool exists = compression ? !fresh : FileExists(path);
  if (logExisting && exists) Log(1, tag, u"FileExists:" + path);
  std::optional<LAtomicFile> replacement;
  if (!fresh) replacement.emplace(path, false);
  LFileStream& file = fresh ? fresh->Stream() : replacement->Stream();
  // A mapped object gives back its pages as they are written.
  auto* mapped = dynamic_cast<LMappedFileStream*>(&stream);
  std::optional<LReleasingWriter> releasing;
  if (mapped) releasing.emplace(file, *mapped);
  LStream& out = releasing ? static_cast<LStream&>(*releasing) : file;
  stream.SetPosition(0);
  if (corrected)
    corrected->SaveToStream(&out);
  else
    stream.SaveToStream(out);
  const ObjectCompression none;
  const ObjectCompression& plan = compression ? *compression : none;
  // The copy comes with the compression, after the answer: marked before, so a run that ends first
  // leaves the next one a note to write it.
  if (plan.Needed() && !transferPath.empty()) {
    const WideString mark = MarkTransferCopyPending(transferPath, path);
    if (pendingCopyMark) *pendingCopyMark = mark;
  }
  const std::string association = folder ? folder->association : std::string();
  if (fresh)
    compressions_->Place(*fresh, path, object.StudyUID, plan, transferPath, association);
  else
    compressions_->Place(*replacement, path, object.StudyUID, plan, transferPath, association);
  if (!plan.Needed() && !transferPath.empty()) {
    if (corrected || mapped) {
      LFileStream stored(path, CFile::modeRead | CFile::shareDenyNone);
      SaveTransferCopy(stored, transferPath);
    } else {
      stream.SetPosition(0);
      SaveTransferCopy(stream, transferPath);
    }
  }
  return path;
}

bool LUploadList::DicomStorage(const LJSON& in, LJSON&) {
  LJSON message;
  message = in;
  // Until the reload has handed over the saved jobs, a study's record on disk may not have been
  // read yet: a job made now would rewrite it without the files it lists. The object waits for the
  // reloaded jobs; its journal line keeps it should the list close first.
  if (loading) {
    heldObjects_.emplace_back(message.ToStringUTF8().c_str());
    return true;
  }
  ClearRefusedRowsOf(message.Get("sourceFile").GetString());
  const LReceivedObject object = LReceivedObject::FromJSON(message);
  const WideString& file = object.file;
  const WideString& studyUID = object.StudyUID;
  const WideString& seriesUID = object.SeriesUID;
  const WideString& sopUID = object.SopUID;
  const bool axial = object.isAXIAL;
  // Received before the login and announced only now (a replay, or a login in between): it takes
  // the account's UIDs with the rest of its study before any job takes it. Its journal line keeps it.
  if (WaitsForSettle(object)) {
    settles_.Want(studyUID);
    return true;
  }
  // The record files keep sizes as 32-bit numbers, as the message's reader always read them.
  const int32_t fileSize = static_cast<int32_t>(object.fileSize);
  // Objects of a study with objects still waiting wait behind them.
  if (deferredObjects_.Holds(studyUID)) {
    deferredObjects_.Add(studyUID, message);
    return true;
  }

  const auto found = entryByStudy.find(studyUID);
  LUpQueueData* known = found == entryByStudy.end() ? nullptr : found->second;
  // A job of the folder without an account takes nothing once an account is known: its objects
  // move to the account's study of the same UIDs (a maker's whose objects keep theirs), and this
  // one follows them there once the settle moved them.
  if (known && WaitsForSettle(*known)) {
    settles_.Want(studyUID);
    deferredObjects_.Add(studyUID, message);
    return true;
  }
  // One the settle of a study received before the login hands on arrived when that study's did.
  const LDateTime now = object.SettledFrom.empty() ? Now() : SettledArrival(object);
  if (object.SettledFrom.empty())
    settles_.Received(studyUID);
  else
    settles_.Handed(studyUID);
  // A study reloaded finished may have left its lists in its record: whether the object repeats
  // one of it, or joins it, is told once they are read, off this thread.
  if (known && known->ListsDeferred()) {
    LoadListsLater(*known);
    deferredObjects_.Add(studyUID, message);
    return true;
  }
  bool repeated = false;
  bool uploaded = false;
  bool setAside = false;
  bool retaken = false;
  if (known) {
    // The queue's final save may be merging the lists of a job it is completing.
    std::lock_guard<std::mutex> guard(known->fieldsLock);
    // A repeat is an object whose file the job lists, not one whose UID it has seen: the record
    // line of an object may have failed after its UID was known.
    repeated = known->SopUIDs.count(sopUID) != 0 && known->ListsFile(file);
    uploaded = repeated && known->HoldsUploaded(file);
    setAside = repeated && known->SetAsideFile(file);
    // A failed job that has not stored the object (its file was gone, or the store out): the copy
    // is what the job lacks, taken at once rather than waiting for the job's next try, which a
    // job given up for its gone files never has.
    retaken = setAside || (repeated && !uploaded && known->state.load() == LUpQueueData::kFailed);
    if (repeated) known->FileReplaced(file);
    // A job reloaded without its patient or modality takes them from the objects that join it.
    known->TakeIdentity(object);
  }
  // The object's earlier copy was set aside as damaged, or is gone, and never reached the store:
  // this copy is the object again, uploaded as a new one would be, not dropped as a repeat.
  if (retaken) return RetakeObject(*known, message, file);
  if (repeated) {
    if (known->RepeatCount % kRepeatLogEvery == 0) Log(1, u"LUploadList::DicomStorage", u"FileExists:" + file);
    // A finished job whose upload holds the object: the new copy goes. Any other job still needs
    // the file, which the new copy replaced under the same name: it is the only copy. The new
    // copy's compression may still run: the delete goes through it, so that its compressed copy
    // does not bring the file back.
    if (known->state.load() == LUpQueueData::kFinished && uploaded) {
      compressions_->Remove(file, [&file] { return DeleteTempFile(file); });
      // The device was answered Success and nothing else happens: the host is told that the study
      // was stored already and the object taken as a repeat (once for a resend, as the log says it).
      if (known->RepeatCount % kRepeatLogEvery == 0) {
        LJSON told;
        told["command"].SetInt(cmd::kReceiveStatus);
        told["StudyUID"].SetString(studyUID);
        told["message"].SetString(WideString(u"检查已上传过，再次收到的对象作为重复对象接收，不再上传"));
        Notify(told);
      }
    }
    ++known->RepeatCount;
    return true;
  }
  // The device has its Success answer and the journal names the object: it is counted only once
  // its record line is written. A line that could not be written is tried again on the view's
  // timer, and the study waits for it before it is queued.
  const auto record = [&](LUpQueueData& job) {
    WideString failure;
    if (!job.SaveTemp(AnsiString(seriesUID), AnsiString(sopUID), axial, AnsiString(file), fileSize, &failure)) {
      if (deferredObjects_.AddUnrecorded(studyUID, message, file, Now().Value(), failure))
        ReportUnrecorded(job, failure);
      return;
    }
    if (deferredObjects_.Recorded(file)) ClearUnrecordedReport(job);
    job.SopUIDs.emplace(sopUID, static_cast<int32_t>(job.SopUIDs.size()));
    job.DataSize += static_cast<uint64_t>(fileSize > 0 ? fileSize : 0);
    job.FileSize += 1;
  };
  if (known && known->state.load() == LUpQueueData::kReceiving) {
    // The study's quiet time counts from its last arrival on the list's clock: the record files'
    // own stamp is not one, and neither is another try of an object whose line failed (a full disk
    // tried every second would keep the study from ever going with what is recorded).
    LDateTime arrived = deferredObjects_.IsUnrecorded(file) ? known->UpdateTime : now;
    if (!object.SettledFrom.empty() && known->UpdateTime.Value() > arrived.Value()) arrived = known->UpdateTime;
    {
      // Before the record line, whose write saves the state file first: a run ended in between
      // reloads the study as what it holds.
      std::lock_guard<std::mutex> guard(known->fieldsLock);
      known->TakeObjectModality(object.Modality, seriesUID);
    }
    record(*known);
    known->UpdateTime = arrived;
    Invalidate();
    return true;
  }

  // A removed job of the study that the queue still holds shares the record files a new job would
  // write, and its last save (as the queue completes or fails it) would take the new job's record
  // lines for its own. The object waits until that record is freed with its files, and then
  // starts a job of its own on the view's timer.
  if (!known && StudyRecordRetiring(studyUID)) {
    deferredObjects_.Add(studyUID, message);
    return true;
  }
  if (!known) {
    LUpQueueData* job = NewReceivedJob(object);
    job->Save();
    // Save merged the record's lists and reset the counters from them; the object this job was
    // made for counts from the start, unless a _temp.txt left by a killed run already named it
    // (the reload takes back such a study's objects) and Save merged it.
    if (!job->ListsFile(file)) record(*job);
    job->UpdateTime = now;
    entries.push_back(job);
    entryByStudy.emplace(job->StudyInstanceUID, job);
    ReceivedJobChanged();
    return true;
  }

  // A study that has left receiving is reopened. The workers must not be handed lists that change
  // under them, and the view never waits for the queue: while the queue holds the job, the object
  // waits (paused, the queue lets go soon) and joins on the view's timer.
  if (QueueRefersTo(known)) {
    WaitForQueue(*known, message);
    return true;
  }
  // The new record carries the object's file into the merge: it writes no record files, since
  // those are the existing job's and would lose its lists.
  LUpQueueData* job = NewReceivedJob(object);
  job->SopUIDs.emplace(sopUID, 0);
  job->Files.push_back(file);
  job->FileSizes.push_back(fileSize);
  job->FilesUpState.push_back(0);
  const bool added = known->Merge(job, nullptr);
  job->Delete();
  // Listed now (and journalled): an object that had waited for its record line has its place.
  if (deferredObjects_.Recorded(file)) ClearUnrecordedReport(*known);
  if (!added) return true;
  ReopenReceived(*known);
  return true;
}

void LUploadList::WaitForQueue(LUpQueueData& job, const LJSON& message) {
  if (!deferredObjects_.Holds(job.StudyInstanceUID)) PostQueue(cmd::kPauseJob, nullptr);
  deferredObjects_.Add(job.StudyInstanceUID, message);
}

void LUploadList::ReopenReceived(LUpQueueData& job) {
  job.state = LUpQueueData::kReceiving;
  job.Mode = 1;
  // Written at once: the list names the file from now on, and the journal holds it until then.
  job.Save();
  job.UpdateTime = Now();
  ReceivedJobChanged();
}

bool LUploadList::RetakeObject(LUpQueueData& job, const LJSON& message, const WideString& file) {
  // The workers set the marks: the job is taken back only once the queue lets go of it.
  if (QueueRefersTo(&job)) {
    WaitForQueue(job, message);
    return true;
  }
  {
    std::lock_guard<std::mutex> guard(job.fieldsLock);
    job.TakeBackSetAside(file);
    if (job.state.load() == LUpQueueData::kFailed) {
      // What failed it is being mended: its row no longer says so, and it may be tried again.
      job.ErrorInfo.clear();
      job.RetryCount = 0;
      job.AutoRetries = 0;
      job.NothingToTryAt = LDateTime();
    }
  }
  Log(1, u"LUploadList::DicomStorage", u"An object its job did not store came again, it is uploaded: " + file);
  if (job.state.load() == LUpQueueData::kReceiving) {
    // Saved at once: a restart must not find the mark again.
    job.Save();
    job.UpdateTime = Now();
    Invalidate();
    return true;
  }
  job.TakeNewObjects();
  ReopenReceived(job);
  return true;
}

void LUploadList::ReportUnrecorded(LUpQueueData& job, const WideString& failure) {
  const WideString text = QueueDiskFull() ? WideString(kDiskFullText) : WideString(kRecordFailedText) + failure;
  {
    std::lock_guard<std::mutex> guard(job.fieldsLock);
    job.ErrorInfo = text;
  }
  LJSON message;
  message["command"].SetInt(cmd::kStatusText);
  message["StudyUID"].SetString(job.StudyInstanceUID);
  message["message"].SetString(text);
  Notify(message);
  Invalidate();
}

bool LUploadList::IsUnrecordedReport(const WideString& text) {
  return text == kDiskFullText || text.Pos(kRecordFailedText) == 0;
}

void LUploadList::ClearUnrecordedReport(LUpQueueData& job) {
  std::lock_guard<std::mutex> guard(job.fieldsLock);
  if (IsUnrecordedReport(job.ErrorInfo)) job.ErrorInfo.clear();
}

bool LUploadList::QueueDiskFull() const {
  struct statvfs disk {};
  if (::statvfs(ToOsPath(ListFolder()).c_str(), &disk) != 0) return false;
  return static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kDiskFullBytes;
}

void LUploadList::RetryDeferredObjects() {
  // Removed records the queue has let go go first, with their files: objects of their study that
  // waited for them start a job of their own after that.
  FreeRetired();
  for (const std::string& text : deferredObjects_.TakeReady([this](const WideString& study) {
         const auto found = entryByStudy.find(study);
         return (found == entryByStudy.end() || (!QueueRefersTo(found->second) && !found->second->ListsDeferred() &&
                                                 !WaitsForSettle(*found->second))) &&
                !StudyRecordRetiring(study);
       }, Now().Value())) {
    LJSON message, reply;
    if (message.LoadUtf8(text.c_str())) DicomStorage(message, reply);
  }
}

LUpQueueData* LUploadList::NewReceivedJob(const LReceivedObject& object) {
  auto* job = new LUpQueueData;
  job->state = LUpQueueData::kReceiving;
  job->Mode = 1;
  job->AutoDeleteFile = true;
  job->UploadMode = object.UploadMode.value_or(0);
  job->StudyInstanceUID = object.StudyUID;
  job->StudyUID = job->StudyInstanceUID;
  job->SeriesUID = object.SeriesUID;
  job->Modality = object.Modality;
  job->Manufacturer = object.Manufacturer;
  job->PatientName = object.PatientName;
  job->PatientSex = object.PatientSex;
  job->PatientAge = object.PatientAge;
  job->PatientID = object.PatientID;
  job->AccessionNumber = object.AccessionNumber;
  job->PatGuid.clear();
  job->BirthDate = DateTimeText(object.BirthDate);
  job->StudyDatetime = DateTimeText(object.StudyDatetime);
  job->Toothkind = ToothID::GetToothKind(object.BodyPart);
  if (job->UploadMode == kReceivedMode && object.CloudFlag == kCloudMarker) job->IsCloudCT = 1;
  job->UpdateTime = Now();
  job->Window = HostWindow();
  // The study is the account's that took the object, whoever is logged in when the list takes it:
  // its records go to that account's folder. Should that account's login be unknown (a journal line
  // of an earlier run), its folder tells the account once it logs in.
  job->QueueFolder = RecordFolderOf(object);
  if (!object.Account.empty()) RecordedAccountOf(Uploader(), object.Account, job->Account);
  return job;
}

WideString LUploadList::RecordFolderOf(const LReceivedObject& object) const {
  return OfLoggedInAccount(object.Account) ? WideString() : Uploader().AccountFolder(object.Account);
}

bool LUploadList::OfLoggedInAccount(const WideString& account) const {
  return account.empty() || account == Uploader().LastAccount().FolderKey();
}

void LUploadList::ReceivedJobChanged() {
  TrimList();
  SaveList();
  scrollOffset = 0;
  Layout();
  Invalidate();
  SendCount();
  LJSON message;
  message["command"].SetInt(cmd::kReceiveStatus);
  message["message"].SetString(WideString(u"收到新检查数据，处理中..."));
  Notify(message);
}

bool LUploadList::AnalyseObject(LMemoryStream& stream, LJSON& info, ObjectCompression* deferred,
                                std::unique_ptr<dicom::DataSetHandle>* corrected) {
  return GetUploadThread().DicomAnalysis(stream, info, deferred, corrected);
}

WideString LUploadList::DicomFolder() const { return GetUploadThread().GetDicomDir(); }

WideString LUploadList::DicomFolderOf(const WideString& account) const {
  return OfLoggedInAccount(account) ? DicomFolder() : Uploader().AccountDicomDir(account);
}

void LUploadList::PostToWindow(const LJSON& message) {
  if (HostWindow()) HostWindow()->UserMessage(message);
}
