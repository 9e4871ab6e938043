// LUpQueueData: the upload job of one study, kept across restarts as three files in the queue
// folder named after its StudyInstanceUID:
//   <uid>_data.ini   the job's data, account and file lists (Save / LoadDataFromIni)
//   <uid>_State.ini  state and progress (SaveState / LoadState)
//   <uid>_temp.txt   one GB18030 line "sop|series|axial|path|size" per object received since
//                    the last Save (SaveTemp appends, Save merges and deletes it; the line
//                    format and its checks are TempRecordLine.h's)
//   <uid>_intake.txt the intake journal of the Storage SCP (IntakeJournal.h), removed with the
//                    first two
// They lie in the job's QueueFolder, fixed at its first file operation.
// The uid becomes a file-name part through MakeFileNamePart, so no record file lies outside the
// queue folder; an empty uid is refused with "StudyInstanceUID == NULL".
//
// No object-storage secret is stored: "AccessKey" and "AccessSecret" are written empty, and the
// account is filled from the server configuration whenever Bucket, Domain, AccessKey or
// AccessSecret is empty. Files written with the secrets still load them. The account the study
// belongs to is kept beside it, without its passwords (StudyAccount.h).
//
// The file operations of one job are not made on two threads at once (their callers see to it).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "Strandel/AccountInfo.h"
#include "Strandel/KeptUploads.h"
#include "Strandel/TempRecordLine.h"
#include "Strandel/FrameObject.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Rect.h"
#include "SysUtils/Strings.h"
#include "WebService/ObjClient.h"

class LIniFileConfig;
class LUploadQueue;
struct LReceivedObject;

// The files of one series while _temp.txt is merged (and while the device import builds a job).
struct LUpSeriesData {
  WideString SeriesUID;
  std::map<WideString, int32_t> SopUIDs;
  std::vector<uint8_t> FilesUpState;
  std::vector<WideString> Files;
  std::vector<int32_t> FileSizes;
  bool isAXIAL = false;
  std::vector<WideString> OtherFiles;
  WideString BodyPart;

  void Delete() { delete this; }
};

// The row of a job objects of which are gone (their files removed since they were received),
// followed by the files' names (MissingFilesText).
constexpr char16_t kMissingFileText[] = u"文件不存在：";
// kMissingFileText and the name of each file, separated by "，": the received files lie in one
// folder, and a row too narrow for whole paths would show only their common folder. Past
// kMissingFilesNamed files the text ends with their count ("，等<n>个文件") instead: the log names
// them all, and a study cut off whole would otherwise carry thousands of names in its record.
constexpr size_t kMissingFilesNamed = 20;
WideString MissingFilesText(const std::vector<WideString>& files);
// The row of a job objects of which were set aside as damaged (found empty or unreadable), named
// as MissingFilesText names the gone ones.
constexpr char16_t kDamagedFileText[] = u"文件已损坏：";
// The row of a job some of whose objects cannot be stored as they are: the damaged ones
// (kDamagedFileText and their names) and then the gone ones (MissingFilesText), "；" between.
WideString UnstoredFilesText(const std::vector<WideString>& damaged, const std::vector<WideString>& missing);
// The row's text for a listed file that was cut short (or emptied) while it was sent, with its path.
constexpr char16_t kCutShortFileText[] = u"文件不完整：";

class LUpQueueData {
 public:
  enum : int32_t { kReceiving = 0, kWaiting = 1, kUploading = 2, kFinished = 3, kFailed = -1 };
  static constexpr int32_t kWorkers = 5;

  LUpQueueData() = default;
  LUpQueueData(const LUpQueueData&) = delete;
  LUpQueueData& operator=(const LUpQueueData&) = delete;
  void Delete() { delete this; }

  // Merges _temp.txt, fills a missing account, writes _data.ini and _State.ini, and deletes
  // _temp.txt only when both were written.
  void Save();
  // Stamps UpdateTime and writes _State.ini; false when it could not be written.
  bool SaveState();
  // SaveState, then appends one line to _temp.txt in one write. False (logged) when the line was
  // not written, also when a field cannot stand on it (see TempRecordLine.h). The line is not
  // flushed to the device: the intake journal, which is, names the same object. With failure, a
  // write that fails is not logged: its reason goes there for the caller to report.
  bool SaveTemp(const AnsiString& seriesUID, const AnsiString& sopUID, bool isAxial, const AnsiString& file,
                int32_t fileSize, WideString* failure = nullptr);
  void LoadTemp();
  // How a job is read back from its records: whole, or (the reload of a long history) a finished
  // job without the lists of its files, marks and SOP Instance UIDs when its row is all it needs:
  // its record calls it finished with every object stored and no record line waits to be merged.
  // Such a job's lists stay in its record until something reads or changes them (ListsDeferred).
  enum class Lists { kRead, kWhenNeeded };
  void LoadDataFromIni(WideString studyInstanceUID, Lists lists = Lists::kRead);
  void LoadState(WideString studyInstanceUID);
  // The job's lists are still in its record: whatever uses them (the file lists, marks, sizes,
  // SOP Instance UIDs, errors, attachments, kept uploads) calls LoadLists first. The members of
  // this class do so themselves, except AllObjectsStored, which knows the answer.
  bool ListsDeferred() const { return listsDeferred_.load(std::memory_order_acquire); }
  // Reads the lists a reload left in the record, once: any thread, a second caller waiting for the
  // first. They are what the reload would have read, the upload marks set as it sets a finished
  // job's; the record files do not change. A record that cannot be read then (logged) leaves the
  // lists as far as they were read, as a reload that could not read it did.
  void LoadLists() const;
  // Adds the other job's objects that this one lacks (its SOP Instance UIDs, and the files it lists
  // that this one does not, with their sizes and upload marks; attachments) and reopens the job at
  // its first object not yet stored (a CR job to register its new images). A job the queue (the
  // process's, unless one is given) still refers to is paused first, and the merge waits until the
  // queue has let go of it, at most mergeWait. False, with the job unchanged, when nothing was new
  // or the queue did not let go in time (logged).
  static constexpr std::chrono::milliseconds kMergeWait{60000};
  bool Merge(LUpQueueData* other);
  bool Merge(LUpQueueData* other, LUploadQueue* queue, std::chrono::milliseconds mergeWait = kMergeWait);
  // The job lists objects it has not uploaded yet (a merge took them, or a finished job is found
  // at the reload to list some): it is unfinished again, goes on at its first object not yet
  // stored, and a CR or other non-CT study registers the new objects. The state is the caller's.
  void TakeNewObjects();
  // The job goes for good: its kept uploads are handed over for their aborts (HandOverKeptUploads),
  // then DeleteListedFiles, then its record files; its study's intake journal keeps the lines of
  // objects the job did not list whose files are there (ForgetJournalledObjects).
  void DeleteFiles();
  // The study's intake journal forgets the objects the job lists (and those whose files are gone),
  // as when the job is done with (completed or removed): its records name them from then on, and
  // the journals of done studies are not read again at each start-up and login.
  void ForgetListedJournalLines() const;
  // DeleteTempFile on every file of Files and Errors (only those inside the queue's folders go),
  // DeleteAttachedFile on the attachments the host named.
  void DeleteListedFiles();
  // Removes the uid's _data.ini, _State.ini and intake journal from the folder (empty: the queue
  // folder).
  static void DeleteIniFiles(WideString studyInstanceUID, const WideString& folder = WideString());
  // The record file of the uid with the suffix ("_data.ini", ...) in the folder (empty: the queue
  // folder); empty, with the log line under the tag, when the uid is empty or makes no file name.
  static WideString RecordPath(const WideString& studyInstanceUID, const char16_t* suffix, const char16_t* tag,
                               const WideString& folder = WideString());

  // The folder of the job's record files, ending with "/": the queue folder of the moment of the
  // job's first file operation, kept from then on, so that a login (which changes the queue
  // folder) never parts a job from its records. Set it before then to place the job elsewhere.
  WideString QueueFolder;
  // The queue thread writes the fields the list paints (progress, times, sizes, error text, and the
  // file lists while it saves the record) under this lock; the view thread reads them under it.
  mutable std::mutex fieldsLock;
  std::atomic<int32_t> state{kReceiving};
  int32_t Mode = 0;
  bool AutoDeleteFile = false;
  WideString Modality;
  WideString Manufacturer;
  WideString StudyInstanceUID;
  WideString StudyUID;
  WideString SeriesUID;
  WideString PatientName;
  WideString PatientSex;
  WideString PatientAge;
  WideString BirthDate;
  WideString PatGuid;
  WideString PatientID;
  WideString AccessionNumber;
  WideString StudyDatetime;
  WideString Toothkind = u"0";
  WideString OrderGuid;
  int32_t RepeatCount = 0;
  std::array<std::vector<int32_t>, kWorkers> WorkerFiles;
  // One byte per entry of Files (not a packed vector<bool>: workers set distinct entries at once).
  std::vector<uint8_t> FilesUpState;
  // What the workers did with each entry of Files so far: kStored once the object is in the store,
  // kSetAside when it was damaged and moved to the error folder; 0 (also past its end) for not
  // yet. A job tried again uploads only the entries still 0. Unlike FilesUpState (set when the job
  // completes), it says nothing of the registration. Saved as [FilesStored] in _data.ini; records
  // without it read as nothing stored.
  std::vector<uint8_t> FilesStored;
  enum : uint8_t { kStored = 1, kSetAside = 2 };
  // Entry i of Files needs nothing more from a worker: its object is marked in FilesStored or in
  // FilesUpState (read as the workers mark them, with atomic loads).
  bool FileHandled(int32_t i) {
    const size_t at = static_cast<size_t>(i);
    return (at < FilesUpState.size() && std::atomic_ref<uint8_t>(FilesUpState[at]).load()) ||
           (at < FilesStored.size() && std::atomic_ref<uint8_t>(FilesStored[at]).load());
  }
  // One byte per entry of Files: the work server accepted the image in a CR start registration.
  // A late image reopens a CR job for a registration of its own, which leaves out the marked
  // images, also those whose upload is still under way. Saved as [FilesRegistered] in _data.ini.
  std::vector<uint8_t> FilesRegistered;
  // The multipart uploads of large files begun and not completed, continued by the next try, and
  // those given up whose abort waits for the store. Saved in _data.ini (see KeptUploads.h).
  LKeptUploads PartUploads;
  std::vector<WideString> Files;
  std::map<WideString, int32_t> SopUIDs;
  std::vector<int32_t> FileSizes;
  std::vector<WideString> Errors;
  std::vector<WideString> AttachFiles;
  int32_t UploadMode = 0;
  uint64_t DataSize = 0;
  uint64_t DataPos = 0;
  uint64_t RemainSize = 0;
  uint64_t RunDoneSize = 0;
  uint64_t SpeedSize = 0;
  int32_t FileSize = 0;
  int32_t Position = 0;
  float Progress = 0;
  bool Start = false;
  bool Finish = false;
  // A registration of the study (the start registration of a CT or CR study, the final one of
  // other modalities) is on its way and its outcome is not known: set and saved before each try,
  // cleared when the work server answered (accepted, refused, or nothing reached it). A run that
  // ended with it set does not know whether the server took the study, and sends the registration
  // again: a second one can be mended on the server, a missing one cannot be found anywhere.
  bool RegistrationSent = false;
  WideString ErrorInfo;
  // The row of a refused object (Strandel/RefusedRow.h), which is no job: StudyUID names its study
  // (empty when the object had none), StudyInstanceUID is empty.
  bool Refused = false;
  // A refused row's file of the shared folder (empty for an object received over the network): a
  // whole copy of that file taken in later clears the row.
  WideString RefusedSource;
  int32_t RetryCount = 0;
  // Times a failed job was tried again in this run, or found not worth a try (its next pause grows
  // with it); kNoRetry for a row that is never tried. Not saved: a new run tries every failed job
  // again at its reload.
  int32_t AutoRetries = 0;
  static constexpr int32_t kNoRetry = -1;
  // When the list last found that a try of the failed job could do nothing (WorthAnotherTry): it
  // looks again, for a file put back, once the job's pause has passed since, whatever answered
  // meanwhile. Zero while not. On the view's thread; not saved.
  LDateTime NothingToTryAt;
  // The job failed at its final report, which the work server refused or whose answers were lost:
  // the server answering other requests says nothing of that cause, so the retry waits out the
  // growing pause instead of following every other study at once. Cleared when it is reopened.
  std::atomic<bool> ReportNotTaken{false};
  // The job failed because its store was busy or out of reach (StoreOutage): the list probes the
  // store at its pace for its return instead of waiting out the growing pause. Written by the queue
  // as it fails the job (cleared as it starts it); not saved.
  std::atomic<bool> StoreOutage{false};
  // This start of the job is such a probe: one try of one object not yet stored. Once the store
  // takes it the queue clears the flag and the job goes on with every worker; otherwise the job
  // fails again at once. Set by the list before it starts the job, cleared by the queue as it lets
  // go of it; not saved.
  std::atomic<bool> Probe{false};
  // Reopened after a failure and not started since (on the view's thread, or before the reload
  // hands the job over): a study that has gone quiet meanwhile starts before it, so a service that
  // keeps failing one study delays a new one by one try at most. Not saved.
  bool RetryWaits = false;
  LRect RowRect;
  LRect StartRect;
  LRect PauseRect;
  LRect DeleteRect;
  LFrameTarget Window;
  LDateTime UpdateTime;
  LDateTime BeginTime;
  LDateTime LastTime;
  LDateTime EndTime;
  LDateTime LeftTime;
  LDateTime FinishTime;
  int32_t Speed = 0;
  LObjParam OSSParam;
  // The account the study belongs to (StudyAccount.h): set once, when the job is made for the
  // account that took the study (or, for a record that names none, given its folder's when it
  // starts), and kept in [account] of _data.ini; never a password. The start state while none is
  // known (a study received before any login).
  LAccountInfo Account;
  // The name of the account whose login the job waits for (StudyAccountOf), empty while it waits
  // for none; on the view's thread, not saved.
  WideString AccountAwaited;
  std::atomic<int32_t> IsCloudCT{0};
  // Bytes of the files the workers are putting into the store now, as far as the store clients
  // report them sent (one slot per worker, 0 while it stores nothing; not saved). None of them is
  // in DataPos yet: the list adds them, so a large object moves its row while it goes up.
  std::array<std::atomic<uint64_t>, kWorkers> BytesInFlight{};
  // What this run of the job put on the line (the store clients report each byte sent, requests
  // sent again included; parts stored by an earlier run are not), from which the list tells the
  // line's rate and the time left: steady-clock milliseconds of the first and the last byte (0:
  // none yet), the bytes, and the same bytes as shares of the source files (a compressed copy
  // sends fewer bytes than its source counts). Not saved; set back when the job starts.
  std::atomic<int64_t> BytesSinceMs{0};
  std::atomic<int64_t> RunLastSentMs{0};
  std::atomic<uint64_t> RunBytesSent{0};
  std::atomic<uint64_t> RunShareSent{0};
  // Of those bytes, the ones of requests the store answered for, and the steady-clock
  // milliseconds of its last such answer: they went through every buffer on the way, so what
  // they tell of the line's rate is never the buffers' fill.
  std::atomic<uint64_t> RunBytesAnswered{0};
  std::atomic<int64_t> RunLastAnsweredMs{0};
  uint64_t InFlight() const {
    uint64_t sum = 0;
    for (const auto& slot : BytesInFlight) sum += slot.load();
    return sum;
  }
  // The bytes of the job's files that parts kept from earlier tries hold on the store, each kept
  // upload counted as its share of its file (a compressed copy goes up in parts of its own size).
  // A worker at such a file counts the same bytes in BytesInFlight. Read by the list's thread
  // under fieldsLock.
  uint64_t KeptShare() const;
  // Steady-clock milliseconds at which each worker's file last moved: its tries began or its sent
  // share grew (one slot per worker, 0 while it stores nothing; not saved). A failed try does not
  // count as a move, so a line that takes connections and carries nothing shows as quiet.
  std::array<std::atomic<int64_t>, kWorkers> BytesMovedMs{};
  // Steady-clock milliseconds by which the bytes each worker handed to the socket reach the store
  // at the line's rate (LLineDrain; 0: not known, or nothing is on its way): until then a file
  // whose body is written waits for buffers between us and the store, not on a stalled line.
  std::array<std::atomic<int64_t>, kWorkers> BytesDrainMs{};
  // The line's pace as each worker's requests last measured it (LLineDrain: the sends after a
  // request's first fill of the buffers, over the last seconds, or a request the buffers took
  // whole timed to the store's answer), in bytes a second; 0 while none was. A worker's next file
  // keeps it until it measured its own (the line is the same). Set back when the job starts; not
  // saved.
  std::array<std::atomic<uint64_t>, kWorkers> LineRate{};
  // Steady-clock milliseconds until which each worker's request, its body handed to the socket
  // whole before the line's rate was known, may wait for the store's answer (LLineDrain::AwaitedMs;
  // 0: not waiting so): the buffers between us and the store may hold all of it, for a time no
  // rate tells.
  std::array<std::atomic<int64_t>, kWorkers> BytesAwaitedMs{};
  // How long no file in work moved, nor had bytes on their way, at nowMs; 0 while no file is in
  // work.
  int64_t QuietMs(int64_t nowMs) const {
    int64_t latest = 0;
    for (size_t i = 0; i < BytesMovedMs.size(); ++i) {
      const int64_t moved = BytesMovedMs[i].load();
      if (moved != 0) latest = std::max({latest, moved, BytesDrainMs[i].load()});
    }
    return latest == 0 ? 0 : std::max<int64_t>(0, nowMs - latest);
  }
  // Whether a file in work waits, at nowMs, for the store's answer to a body handed over whole.
  bool AwaitsAnswer(int64_t nowMs) const {
    for (size_t i = 0; i < BytesMovedMs.size(); ++i)
      if (BytesMovedMs[i].load() != 0 && BytesAwaitedMs[i].load() > nowMs) return true;
    return false;
  }
  // How long, from nowMs, the bytes of the files in work handed to the socket still need to reach
  // the store at the line's rate (BytesDrainMs); 0 when nothing is known to be on its way.
  int64_t DrainLeftMs(int64_t nowMs) const {
    int64_t latest = nowMs;
    for (size_t i = 0; i < BytesMovedMs.size(); ++i)
      if (BytesMovedMs[i].load() != 0) latest = std::max(latest, BytesDrainMs[i].load());
    return latest - nowMs;
  }
  // The most of the job's bytes its row showed done in this pass (set back to 0 when the job
  // starts): the bar never goes back while the pass goes on, though a failed try sends its bytes
  // again and a stored file leaves its worker's slot before the queue counts it. Written by the
  // list's thread as it makes the row; not saved.
  mutable std::atomic<uint64_t> PassShownBytes{0};
  // done, or what the row showed done in this pass when that is more; keeps the larger.
  uint64_t HeldShownBytes(uint64_t done) const {
    uint64_t held = PassShownBytes.load();
    while (held < done && !PassShownBytes.compare_exchange_weak(held, done)) {
    }
    return std::max(held, done);
  }

  // What the device-folder analysis (114) knows of each object it took: its UIDs, file and size.
  // Not saved: a 119 that must wait journals the objects of its files from it, so that a run ended
  // before the job is listed loses none.
  std::vector<LTempRecordLine> PreparedObjects;

  // The patient's name or the modality is empty: the job's records lost them (a run ended
  // between the writes of a Save).
  bool MissesIdentity() const;
  // The empty ones of PatientName, PatientSex, PatientAge and Modality take the object's values;
  // true when one did. The caller holds fieldsLock when other threads may read the job.
  bool TakeIdentity(const LReceivedObject& object);
  // With MissesIdentity: the fields TakeIdentity fills, from the study's intake journal, else from
  // the headers of the job's files; taken under fieldsLock. And a job of another modality than CT
  // whose journal names a CT image the job lists takes it (TakeObjectModality). True when one was
  // filled or the job became a CT job (logged).
  bool TakeIdentityFromObjects();
  // A study that holds CT images is a CT study, whatever came first (a pano or a screenshot often
  // comes before the volume): an object of modality CT makes a job of another modality a CT job,
  // named by the object's series, whose start registration is due again (as CT, also when one went
  // out as the other modality). True when the job changed; the caller holds fieldsLock when other
  // threads may read the job, and saves it.
  bool TakeObjectModality(const WideString& modality, const WideString& series);
  // The series' objects are CT images, as the first of its files whose header tells says; the
  // job's Modality when none does.
  bool IsCTSeries(const LUpSeriesData& group) const;

  // The job lists the file: in Files or Errors, or on a line of _temp.txt written or read by this
  // record (merged into Files by the next Save). A SOP Instance UID alone proves nothing: the
  // object's record line may have failed after the UID was known.
  bool ListsFile(const WideString& file) const;
  // Its _temp.txt or its intake journal has a line (an object of the study that some record names).
  bool RecordsNameObjects();
  // The job lists the file in Files and its object is in the store (uploaded, or marked stored by a
  // worker).
  bool HoldsUploaded(const WideString& file) const;
  // The job lists the file in Files and a worker set its object aside as damaged (it never reached
  // the store).
  bool SetAsideFile(const WideString& file) const;
  // A new copy of a set-aside object came: the mark goes, and the next try uploads the file. Not
  // while the queue holds the job.
  void TakeBackSetAside(const WideString& file);
  // The intake replaced the file under the same name (a repeat of its object): a worker sending it
  // takes it again from the new bytes, against which the next try checks the parts of an upload
  // kept for it (LKeptUploads::Replaced).
  void FileReplaced(const WideString& file);
  // Writes _data.ini with the workers' stored marks as they are now (the queue calls it while it
  // uploads, so that a job resumed after a kill skips what was stored); false when not written.
  bool SaveStoredMarks();

  // A try of the job can do something: a file whose object is neither stored nor set aside is
  // there (one with data is stored, an empty one is set aside and named), or every object is
  // stored and the study is left to register or report. A job whose objects not yet stored are
  // all set aside or gone is not worth one: a try would only fail it again.
  bool WorthAnotherTry() const;
  // The files whose objects are neither stored nor set aside and that are gone, in list order.
  std::vector<WideString> MissingFiles() const;
  // The files whose objects a worker set aside as damaged, in list order.
  std::vector<WideString> DamagedFiles() const;
  // A job not worth a try: its row says what keeps it failed (UnstoredFilesText of its damaged and
  // gone files) instead of the cause of an earlier try's failure, the state file saved with it.
  // Nothing changes when no file is either.
  void NameUnstoredFiles();
  // Every listed object is on the store (or set aside as damaged): deleting the job's files loses
  // nothing that exists nowhere else. True for a job whose lists are deferred, which were so.
  bool AllObjectsStored() const;
  // A failed job goes back to waiting, to be started again: Finish, RetryCount and ErrorInfo
  // cleared, the state file saved. What is stored stays stored.
  void ReopenForRetry();

  // The store refused the job's account: remembered (not saved: a new run tries the job again).
  void NoteRefusedAccount();
  // True while the store's refusal of the job's account stands: the account the queue would use
  // now is the refused one. Once it differs (other keys, bucket or store), the refusal is
  // forgotten and the job's own copy of the account cleared, so that its next try takes the new
  // one.
  bool RefusedUntilAccountChanges();
  // Whether a refusal of the job's account stands, without looking at the account now.
  bool AccountRefused() const {
    std::lock_guard<std::mutex> guard(fieldsLock);
    return refused_;
  }

  // Bucket, Domain, AccessKey or AccessSecret empty: all five account values from the server
  // configuration (public domain, CT bucket, keys, type). A DEBUG account is left as it is.
  void FillAccount();

  // The lines of _temp.txt from byte offset from; end receives the offset after the last whole
  // line (a last line without its line end is torn and skipped). Malformed lines are logged and
  // skipped.
  static std::vector<LTempRecordLine> ReadTempLines(const WideString& path, uint64_t from, uint64_t& end);

 private:
  // The account the store refused (NoteRefusedAccount), while refused_ is set; under fieldsLock.
  LObjParam refusedAccount_;
  bool refused_ = false;
  // RecordPath in the job's own folder, which is fixed here on first use.
  WideString OwnRecordPath(const WideString& studyInstanceUID, const char16_t* suffix, const char16_t* tag);
  bool WriteData(const WideString& path);
  // The files the job lists, to be uploaded (Files) or set aside (Errors): a file is listed once.
  std::set<WideString> ListedFiles() const;
  // The scouts LoadTemp leaves out are kept in the error folder, each logged with why, and the
  // study shows a refused row while the list has the job.
  void ParkScouts(const LUpSeriesData& group);
  bool WriteState(bool flushToDevice, WideString* failure = nullptr);
  // The [info] and [oss] values of _data.ini; its lists (ReadLists, a record written whole).
  void ReadInfo(LIniFileConfig& ini, const WideString& studyInstanceUID);
  void ReadLists(LIniFileConfig& ini);
  // The reload left the lists in the record at deferredPath_, which LoadLists reads; the path is
  // set before the flag and read under listsLock_.
  mutable std::atomic<bool> listsDeferred_{false};
  mutable std::mutex listsLock_;
  WideString deferredPath_;
  // Bytes of _temp.txt already merged into the lists, so that a Save that failed does not merge
  // them twice.
  uint64_t tempMerged_ = 0;
  // The files of _temp.txt lines this record wrote or read (ListsFile).
  std::set<WideString> tempFiles_;
};
