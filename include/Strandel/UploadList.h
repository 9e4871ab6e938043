// LUploadList: the content of an "UploadList" view. It holds the upload jobs the user sees (one
// LUpQueueData per study, oldest first; the list owns the records), keeps their order on disk in
// "datalist.ini" in the upload thread's temporary folder, reports how many jobs are still open
// (321), and starts received studies once their objects have stopped arriving. It is also the
// receiver of the DICOM service events and of the shared-folder timer, so that everything that
// feeds the list ends here. Everything runs on the view's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DicomNet/DicomSCPApp.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "Strandel/DeferredIntake.h"
#include "Strandel/SharedFolderListener.h"
#include "Strandel/ShowObject.h"
#include "Strandel/StudySettles.h"
#include "Strandel/UploadListServices.h"
#include "Strandel/UploadRow.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/PendingFlushes.h"
#include "SysUtils/Rect.h"
#include "SysUtils/Strings.h"
#include "SysUtils/TimerNotifyEvent.h"

class LBitmap;
class LCanvas;
class LIntakeCompression;
class LRecordRelease;
namespace dicom {
class DataSetHandle;
}
struct ObjectCompression;
class LMemoryStream;
class LStringList;
class LDicomStorageSCU;
class LPanoCheckThread;
struct LReceivedObject;
struct LRefusedDeviceFile;
class LServiceConfig;
class LDicomWorklistSCU;
class LTimer;
class LUpQueueData;
class LUploadQueue;
class LUploadThread;

class LUploadList : public LShowObject, public LDicomSCPNotifyEvent, public LTimerNotifyEvent {
 public:
  // The list never grows past this many entries: the oldest finished, then failed, ones go.
  static constexpr size_t kMaxEntries = 800;
  // Quiet time before a received study starts, and before one the host reported complete.
  static constexpr int64_t kQuietMs = 15000;
  static constexpr int64_t kDoneQuietMs = 60000;
  // Pause before the first automatic retry of a failed job; it doubles with each retry up to the
  // ceiling (both time-scaled).
  static constexpr int64_t kRetryPauseMs = 60000;
  static constexpr int64_t kRetryPauseCeilingMs = 3600000;
  // A job whose account the store refused is tried again with the same keys after this long.
  static constexpr int64_t kRefusedRetryPauseMs = 3600000;
  // Meanwhile the account is read afresh at once when its settings file was written, and every
  // this long otherwise (keys the work server gives change without the file): other keys let the
  // refused jobs go at once.
  static constexpr int64_t kAccountRecheckMs = 300000;
  static constexpr int32_t kIconCount = 9;

  explicit LUploadList(LWindowObject* window);
  ~LUploadList() override;

  AnsiString GetClassName() const override { return "LUploadList"; }
  // Marks the list as loading and asks the upload thread to reload the saved jobs (123).
  void OnCreate() override;
  void OnWindowTimer(uint32_t id) override;
  // The shared-folder listener: one scan of sharedFolder per tick of the "ListenDir" timer, on
  // the timer's thread; what it picks up takes the road of a received object (3510). The mode
  // follows the upload thread's account: third mode treats each first-level folder as one study
  // written by a vendor's software and leaves the files in place. It is LSharedFolderListener,
  // which these members hand on to; its tables and the shared folder are Listener()'s.
  LSharedFolderListener& Listener() const { return *listener_; }
  void OnTimer() override { listener_->OnTimer(); }
  void OnTimerNor() { listener_->OnTimerNor(); }
  void OnTimerThird() { listener_->OnTimerThird(); }
  // Appends the files below folder, stopping once the list holds more than limit paths.
  void CollectFiles(LStringList& list, int32_t limit, const WideString& folder) { listener_->CollectFiles(list, limit, folder); }
  // Appends the first-level folders of folder that are not yet imported, registering new ones.
  void CollectThirdDirs(LStringList& list, const WideString& folder) { listener_->CollectThirdDirs(list, folder); }
  // True when the file was seen, unchanged, by an earlier tick no longer than the settle time ago.
  bool CheckThirdFile(const WideString& folder, const WideString& file) { return listener_->CheckThirdFile(folder, file); }

  // Counts the entries neither finished nor failed and sends 321 with "count" as decimal text.
  void SendCount();
  // Writes "datalist.ini" of the list's account (ListFolder) from an empty document: [info] size and
  // [list] "0".."size-1" in order, a refused object's row as an empty [list] entry with its texts in
  // [refused<index>] (Strandel/RefusedRow.h). A study of another account is not named.
  void SaveList();
  // Command 119: takes the upload thread's prepared job and lists and queues it; always true.
  bool LoadStudy(const LJSON& in, LJSON& out);
  // Command 3510: a received object joins its study's job, which is created, extended or
  // reopened; repeats of an object only count. Always true; the reply is not touched.
  bool DicomStorage(const LJSON& in, LJSON& out);
  // The Storage SCP's events, on its connection threads: a stream for each object (in memory up
  // to kSpilledObjectBytes, then in a spill file), then the object analysed, stored in the dicom
  // folder and announced to the list's own window with 3510. End owns the stream and returns false
  // only when an accepted object was not stored.
  static constexpr uint64_t kSpilledObjectBytes = 8u << 20;
  void OnDicomStorageBeginSCP(AnsiString sopInstanceUID, LStream** stream, LSocketParams* peer,
                              const AnsiString& callingAETitle) override;
  bool OnDicomStorageEndSCP(AnsiString sopInstanceUID, LStream* stream, LSocketParams* peer,
                            const AnsiString& callingAETitle) override;
  // End's answer: an object the analysis refused (it can never be taken: the device is told not
  // to send it again, 0xC000) is told from one that could not be stored now (0xA700).
  uint16_t OnDicomStorageEndStatusSCP(AnsiString sopInstanceUID, LStream* stream, LSocketParams* peer,
                                      const AnsiString& callingAETitle) override;
  // Before a release is answered (and when a connection ends): what the association stored is
  // flushed to the device.
  void OnDicomDisconnectSCP(AnsiString address, int port, AnsiString callingAETitle, int commandCount,
                            int itemCount) override;
  // The shared folder as the connection threads read it; writers on the view's thread set it
  // through SetSharedFolder so that a copy is never taken while it changes.
  WideString SharedFolder() const { return listener_->SharedFolder(); }
  void SetSharedFolder(const WideString& folder) { listener_->SetSharedFolder(folder); }
  // Caps the list at kMaxEntries after an append (see the source for the order of removal).
  void TrimList();
  // Starts the first received entry whose objects stopped arriving long enough ago, while the
  // queue is idle; true when it posted that start.
  bool AutoStart();
  // Before any account is known nothing starts: a study is uploaded and registered under the
  // account it was received for, never under none. The rows show meanwhile, saying that they wait
  // for a login and why the last one failed.
  virtual bool UploadsWaitForLogin() const;
  // Starts the job on the queue, or, while the uploads wait for the login, keeps it to start then
  // (the first kept one; the others follow it as each job ends).
  void StartJob(LUpQueueData* job);
  // The job waits for a login of its own account (StudyAccountOf): its AccountAwaited names it.
  bool WaitsForItsAccount(LUpQueueData& job);
  // A job of the folder without an account, once an account is known, never starts: its objects
  // move to the account's study (they take the account's UIDs, or keep theirs for a maker whose
  // objects do), and then its job goes; an object received before the login that comes once an
  // account is known joins no job as it is: its study is settled (UploadListSettle.cpp).
  bool WaitsForSettle(const LUpQueueData& job) const;
  bool WaitsForSettle(const LReceivedObject& object) const;
  // The same for a caller that knows an account is known, and the folder without one.
  bool WaitsForSettle(const LUpQueueData& job, const WideString& withoutAccount) const;
  // Such a job, or one of the account's study that a settle under way gives objects: it does not
  // start yet.
  bool HeldForSettle(const LUpQueueData& job) const;
  // What the row of a receiving job says instead of receiving while it is held for a settle (the
  // settle's failure, failed set, when errorInfo is one), or holds only what settles handed on;
  // empty otherwise.
  WideString SettleStateText(const LUpQueueData& job, const WideString& errorInfo, bool& failed) const;
  // Two jobs of one study in the list (kept listed, other coming), one of them the job of the folder
  // without an account: the other one stays, kept (taken out of the entries when it was that job),
  // and that job's objects join it through the settle. False when neither or both are such a job.
  bool SettlesApart(LUpQueueData*& kept, LUpQueueData* other);
  // When an object a settle handed on arrived: when its old study's last object did.
  LDateTime SettledArrival(const LReceivedObject& object) const;
  // On the view's timer: asks the reload thread to settle the studies that wait for it.
  void AskSettles();
  // 3516: a settle's outcome.
  bool StudySettled(const LJSON& in, LJSON& reply);
  // Notes a study received before the login as the account's (the folder without an account's
  // "taken.ini"); false when that could not be written, and the job must not leave yet.
  bool NotedAsTheAccounts(const LUpQueueData& job) const;
  // The job kept while the uploads waited for the login, started once they no longer wait and the
  // queue is idle.
  void StartHeldJob();
  // On the view's timer: the rows that wait for a login are drawn again when a login failed or got
  // through since they were drawn.
  void WatchLogins();
  void NoteStudiesTaken(const WideString& listFolder);
  // On the view's timer: received objects that waited for their study's job (held by the queue)
  // or for their record line are taken again once the queue has let go of the job.
  void RetryDeferredObjects();
  // Tries again each failed entry whose pause since it failed is over (RetryPauseMs): it waits
  // again, logged with its retry number, and starts when the queue is idle; one that failed for a
  // store busy or out of reach starts as a probe of the store (LUpQueueData::Probe) until the store
  // answered again. One whose files are gone is logged once and left failed.
  void RetryFailed();
  // The pause of the failed entry before its next try: for a store that was busy or out of reach
  // the store clients' pace for such a store (LRequestPacing's first pause doubled per earlier
  // retry, at most its ceiling), so that the store is found back within that pause; otherwise
  // kRetryPauseMs doubled per earlier retry, at most kRetryPauseCeilingMs (both time-scaled).
  static int64_t RetryPauseMs(const LUpQueueData& entry);
  // When the list probes the store of the failed entry again, for its row; a zero time unless it
  // failed for a store busy or out of reach and is tried again on its own.
  LDateTime NextProbeAt(const LUpQueueData& entry) const;
  // On the view's timer: an uploading row whose files have not moved for the stall limit is
  // repainted as its seconds grow (nothing else repaints it then), and the stall is logged once.
  void WatchStall();
  // Row geometry: the newest entry on top, the scroll bar when the rows overflow the view, the
  // scroll offset kept on the last page. Painting fills in the button rectangles.
  void Layout();
  void OnResize() override { Layout(); }
  // Reload progress, the empty-list text, or the visible rows and the scroll bar; then the borders.
  void OnPaint(LCanvas* canvas) override;
  void PaintRow(LCanvas& canvas, int32_t index);
  void PaintScrollBar(LCanvas& canvas);
  // The strip at the foot of the view that says the device import cannot write its tasks.
  void PaintDeviceNotice(LCanvas& canvas);
  // What a row says (LUploadRow): its fields, and its title, second line, uploading status and a
  // byte count ("12.5KB").
  using RowFields = LUploadRow;
  static WideString TitleText(const RowFields& entry) { return entry.TitleText(); }
  static WideString DetailText(const RowFields& entry) { return entry.DetailText(); }
  static WideString ProgressText(const RowFields& entry) { return entry.ProgressText(); }
  static WideString UploadingText(const RowFields& entry) { return entry.UploadingText(); }
  static WideString SizeText(uint64_t bytes) { return LUploadRow::SizeText(bytes); }

  // Pointer input in screen coordinates: hover, scroll-bar dragging and paging, the buttons.
  // HitTest is true when what is hovered changed and the view must be repainted.
  bool HitTest(int32_t x, int32_t y);
  void ShowTip(const WideString& text);
  bool OnMouseMove(uint8_t flags, int32_t x, int32_t y) override;
  bool OnMouseUp(uint8_t flags, int32_t x, int32_t y) override;
  bool OnMouseDown(uint8_t flags, int32_t x, int32_t y) override;
  bool OnMouseWheel(uint8_t flags, int32_t delta, const LPoint* point) override;
  int32_t GetCursor() override;

  // The host's commands and the list's internal messages, by number (the table is in
  // UploadListCommands.cpp). False for a number the list does not know.
  bool OnExecute(const LJSON& command, LJSON& reply) override;
  // Command 114: hands the files to the upload thread and replies the first file's patient and
  // study data at once. Throws when that file cannot be read (the command is handed on first).
  bool AddFiles(const LJSON& in, LJSON& out);
  // The listening start of commands 143 and 144: sets up the third mode's folder record. False
  // without a shared folder.
  bool PrepareSharedFolder() { return listener_->PrepareSharedFolder(); }
  // Records every folder now in the shared folder as imported; false without a shared folder.
  bool SnapshotSharedFolder() { return listener_->SnapshotSharedFolder(); }
  // thirdDir.ini (the imported study folders of the third mode): read into thirdDirs, and the done
  // folders of thirdDirs written into it.
  void LoadThirdDirs() { listener_->LoadThirdDirs(); }
  void SaveThirdDirs() { listener_->SaveThirdDirs(); }
  // Marks the row whose button the host is asked to confirm, remembering its study, so that the
  // host's answer (115, 116, 117) acts on that study only; -1 clears it.
  void SetPendingRow(int32_t row);
  // The DICOM services (LUploadListServices): 129 and 140 check that "ip" is still an address of
  // this host and start the Storage (Worklist) SCP when "startup" is true, restarting one that
  // runs; 130 and 141 start a stopped service; 131 and 142 stop it. The replies carry the host's
  // messages.
  LUploadListServices& Services() const { return *services_; }
  bool CheckStartStorageSCP(const LJSON& command, LJSON& reply) { return services_->CheckStartStorageSCP(command, reply); }
  bool CheckStartWorklistSCP(const LJSON& command, LJSON& reply) { return services_->CheckStartWorklistSCP(command, reply); }
  void StartStorageSCP(const AnsiString& ip, int32_t port, LJSON& reply) { services_->StartStorageSCP(ip, port, reply); }
  void StartWorklistSCP(const AnsiString& ip, int32_t port, int32_t modality, LJSON& reply) { services_->StartWorklistSCP(ip, port, modality, reply); }
  bool StartStorageService(const LJSON& command, LJSON& reply) { return services_->StartStorageService(command, reply); }
  bool StartWorklistService(const LJSON& command, LJSON& reply) { return services_->StartWorklistService(command, reply); }
  bool StopStorageSCP(const LJSON& command, LJSON& reply) { return services_->StopStorageSCP(command, reply); }
  bool StopWorklistSCP(const LJSON& command, LJSON& reply) { return services_->StopWorklistSCP(command, reply); }
  // Stops both services and waits for their connections to end (a closing list calls it first).
  void StopDicomServices() { services_->StopDicomServices(); }
  // The worklist SCU that worklist queries are answered through (none: the web sources). The find
  // callback takes a copy under the lock, so a replaced SCU lives until its last query ends.
  void SetWorklistScu(std::shared_ptr<LDicomWorklistSCU> scu) { services_->SetWorklistScu(std::move(scu)); }
  std::shared_ptr<LDicomWorklistSCU> WorklistScu() const { return services_->WorklistScu(); }
  // The list as a DICOM client of another node: 136 echoes it; 137 and 138 switch the storage
  // forwarder on (with the fetch of objects not yet forwarded), 139 switches it off; 133 and 134
  // set up the worklist SCU that worklist queries go through, 135 removes it.
  static bool EchoSCU(const LJSON& command, LJSON& reply);
  bool CreateStorageSCU(const LJSON& command, LJSON& reply);
  bool StartStorageSCU(const LJSON& command, LJSON& reply);
  bool StopStorageSCU(const LJSON& command, LJSON& reply);
  bool CreateWorklistSCU(const LJSON& command, LJSON& reply);
  bool ReplaceWorklistSCU(const LJSON& command, LJSON& reply);
  bool RemoveWorklistSCU(const LJSON& command, LJSON& reply);
  // 325 for an echo; a worklist query answered through LWorklist, then 331, and 330 naming each
  // source that failed.
  void OnDicomEchoSCP(AnsiString address, int port) override { services_->OnDicomEchoSCP(address, port); }
  uint16_t OnDicomFindSCP(dicom::DIMSESetHandle* query, std::vector<dicom::DIMSESetHandle*>& results, LSocketParams* peer,
                          const AnsiString& callingAETitle) override {
    return services_->OnDicomFindSCP(query, results, peer, callingAETitle);
  }

  // The process-wide button images, loaded once by the first list.
  static LBitmap* Icon(int32_t index);

  int32_t hoverPart = 6;
  uint32_t lineColor = 0xDCDCDC;
  uint32_t backColor = 0xFFFFFF;
  uint32_t hoverColor = 0xFAFAFA;
  int32_t scrollOffset = 0;
  int32_t hoverRow = -1;
  int32_t pendingRow = -1;
  WideString pendingStudy;
  int32_t uploadingRow = -1;
  bool borderLeft = false;
  bool borderRight = false;
  bool borderTop = true;
  bool borderBottom = false;
  bool mouseDown = false;
  int32_t mouseX = 0;
  int32_t mouseY = 0;
  bool scrollBarVisible = true;
  bool trackHover = false;
  bool thumbHover = false;
  float scrollRatio = 0;
  LRect thumbRect;
  LRect trackRect;
  int32_t scrollBarWidth = 15;
  int32_t rowHeight = 55;
  int32_t contentHeight = 0;
  WideString statusText;
  // The device import's task folder's disk is full: a notice at the foot of the view says so.
  bool deviceTaskDiskFull = false;
  bool loading = false;
  int32_t loadIndex = 0;
  int32_t loadTotal = 0;
  bool tipPending = false;
  int32_t tipTicks = 0;
  WideString tipText;
  std::atomic<int32_t> pendingCount{0};  // also read by the listener's thread
  std::vector<LUpQueueData*> entries;
  std::map<WideString, LUpQueueData*> entryByStudy;
  // The failure text of each failed job RetryFailed reopened, by Study Instance UID, until it starts.
  std::map<WideString, WideString> retryStatus;
  // The studies (as the queue named them) whose failure the host was told in this run and that
  // have not completed since: their completion is told too.
  std::set<WideString> failureTold_;
  // The uploading study WatchStall saw last and the stall seconds its row was repainted with (0:
  // not stalled; a stall is logged as it begins), and whether it waited for the store's answer.
  WideString stallStudy_;
  int32_t stallShown_ = 0;
  bool awaitShown_ = false;
  // Made once on the view's thread; read by the intake on the Storage SCP's connection threads.
  std::atomic<LDicomStorageSCU*> storageScu{nullptr};
  // The listener's clock and the state of a file it waits on (LSharedFolderListener).
  using ListenerClock = LSharedFolderListener::Clock;
  using FileStamp = LSharedFolderListener::FileStamp;
  // The studies 3512 reported complete (the int is not used): they wait kDoneQuietMs to start.
  std::map<WideString, int32_t> studyDoneSet;

  // The text is one that objects without their record line left as a job's error text.
  static bool IsUnrecordedReport(const WideString& text);

 protected:
  // The outside world the list talks to; tests replace these. ListFolder: the folder of the account
  // whose list the view read (listAccount_).
  virtual WideString ListFolder() const;
  virtual void PostQueue(int32_t command, LUpQueueData* job);
  // A start posted now would interrupt something: the queue has a current job, or a command it has
  // not finished taking (LUploadQueue::Idle).
  virtual bool QueueBusy() const;
  virtual LUpQueueData* QueueCurrentJob() const;
  // Commands posted to the queue that its thread has not taken yet.
  virtual size_t QueuePending() const;
  // The queue may still use the record (LUploadQueue::RefersTo): it must not be freed or changed.
  virtual bool QueueRefersTo(const LUpQueueData* job) const;
  // Pauses the queue when it refers to the job and waits until it lets go of it, so that the view
  // thread may change the job's lists.
  void WaitForQueueRelease(LUpQueueData* job);
  virtual LUpQueueData* TakePreparedJob();
  virtual void PostToUploadThread(const LJSON& command);
  // A message for the host, through the view.
  virtual void Notify(const LJSON& message);
  virtual LDateTime Now() const;
  // The intake's outside world: the object analysis, the folder received objects are stored in,
  // and the road of 3510 back to the list's own thread. With deferred (received objects), the
  // analysis leaves the compression to the list's compression pool and says there what it is.
  // With corrected, a changed object may come back as its set instead of rewritten into stream
  // (LUploadThread::DicomAnalysis).
  virtual bool AnalyseObject(LMemoryStream& stream, LJSON& info, ObjectCompression* deferred,
                             std::unique_ptr<dicom::DataSetHandle>* corrected = nullptr);
  virtual WideString DicomFolder() const;
  virtual void PostToWindow(const LJSON& message);
  // The compressions of received objects, off the connection threads (a test may put its own
  // before the services start).
  std::unique_ptr<LIntakeCompression> compressions_;
  // The files each association wrote (objects and journals), keyed by its connection (the SCP's
  // id of it), until its release flushes them.
  LPendingFlushes unflushed_;
  // The dicom folder each association stores into and the permissions of a complete object in it,
  // checked (made private) at its first object and forgotten at its release: one folder check per
  // association, not per object. The association's key holds its objects' compressions until it ends.
  struct StoreFolder {
    WideString path;
    unsigned newFileMode = 0;
    std::string association;
    WideString account;  // the folder key of the account whose dicom folder it is
  };
  mutable std::mutex associationFoldersLock_;
  std::map<std::string, StoreFolder> associationFolders_;
  StoreFolder AssociationFolder(const std::string& association, const WideString& account);
  // The dicom folder of the account with the folder key: DicomFolder for the logged-in account (or
  // none), the account's own for another (one that took the object before a login of another).
  WideString DicomFolderOf(const WideString& account) const;
  // The folder the object's journal line and its job's records go to: empty (the queue folder) for
  // the logged-in account's object (or one no account took), else its account's.
  WideString RecordFolderOf(const LReceivedObject& object) const;
  bool OfLoggedInAccount(const WideString& account) const;
  // A received study's job waits for the compressions of its objects before it is queued.
  bool CompressionsPending(const WideString& study) const;
  // Finishes the queued compressions (the DICOM services are stopped first); later ones run on
  // the thread that stores them.
  void DrainCompressions();
  // The shared-folder listener's outside world.
  using SharedFileResult = LSharedFolderListener::SharedFileResult;
  // Reads, analyses, stores and announces one file of the shared folder.
  virtual SharedFileResult ProcessSharedFile(const WideString& path, bool thirdMode) {
    return listener_->ProcessSharedFile(path, thirdMode);
  }
  virtual ListenerClock::time_point ListenerNow() const { return ListenerClock::now(); }
  virtual void ListenerPause(int64_t milliseconds) { LSharedFolderListener::Pause(milliseconds); }
  virtual FileStamp StampOf(const WideString& path) const { return LSharedFolderListener::StampOf(path); }
  // The device import converts into the shared folder right now (upload mode 4).
  virtual bool DeviceImportActive() const { return LSharedFolderListener::DeviceImportActive(); }
  // Where copies of stored objects go for the storage forwarder; empty while it is off.
  virtual WideString ForwardingFolder() const;
  // Frees the records once the upload queue no longer refers to any of them, and a reload asked
  // for and not taken (the destructor's work; a derived class with its own queue or upload thread
  // calls it from its destructor).
  void ReleaseEntries();
  // A whole copy of the shared folder's file (source) was taken in: the refused rows of its earlier
  // copies (cut off or empty, given up) go, since what they said no longer holds.
  void ClearRefusedRowsOf(const WideString& source);
  virtual std::vector<LUpQueueData*> TakeReloadedJobs();
  // Ends the upload queue for the rest of the process and stops its workers.
  virtual void ShutdownQueue();
  // The library's own folder.
  virtual WideString ModuleFolder() const;
  virtual LUploadThread& Uploader() const;
  // Stops the shared-folder listener and waits for a running tick (the destructor's work; a derived
  // class whose listener may run calls it from its own destructor, before its part is gone).
  void StopListening() { listener_->StopListening(); }
  // How long a closing list waits for the queue to let go of its records.
  std::chrono::milliseconds releaseWait_{30000};
  // Where "Config/DcmConfig.ini" lies (the library's folder), and the server configuration whose
  // [server] "worklist" names the mini PACS (the process's).
  virtual WideString DicomConfigFolder() const;
  virtual LServiceConfig& ServerConfig() const;
  // The storage forwarder that the first 137 or 138 makes (its thread runs from then on until the
  // library unloads), and the process's fetch of objects not yet forwarded.
  virtual LDicomStorageSCU* CreateForwarder();
  virtual LPanoCheckThread& FetchThread();

 private:
  void RemoveEntry(size_t index);
  // Frees a record taken out of the list, with its files, once the queue no longer refers to it;
  // until then it waits in retired_ (FreeRetired, on the view's timer and when the list closes).
  void ReleaseRecord(LUpQueueData* entry);
  void FreeRetired();
  // A record of the study was taken out of the list and the queue has not let go of it yet, or its
  // files are still being deleted.
  bool StudyRecordRetiring(const WideString& study) const;
  // The entry's lists, which its reload left in its record (ListsDeferred), are read off the view's
  // thread; what needs them waits on the view's timer meanwhile.
  void LoadListsLater(LUpQueueData& entry);
  // 3511: a second entry of a study that is listed already gives its objects to the first and goes.
  void AbsorbDuplicate(LUpQueueData* kept, LUpQueueData* duplicate);
  std::vector<LUpQueueData*> retired_;
  // The records the cap took out of the list, freed with their files on a thread of their own,
  // which also reads the lists of reloaded ones (LoadListsLater).
  const std::unique_ptr<LRecordRelease> releases_;
  // The reload asked for in OnCreate has not been taken yet (3511 "Finish").
  bool reloadPending_ = false;
  // The study of the job StartHeldJob starts (empty when none).
  WideString heldStart_;
  LStudySettles settles_;
  uint32_t loginOutcomesShown_ = 0;
  // The studies of the folder without an account NoteStudiesTaken last noted as the account's.
  std::vector<WideString> notedTaken_;
  // The folder key of the account whose list the view read last (its reload's, 3511 "Account");
  // empty for the list read before any login. The list file the view writes is that account's, and
  // names that account's studies only: a study another account took stays out of it, whoever is
  // logged in, and goes to its own account's list from its records.
  WideString listAccount_;
  // Whether the list file names the entry: a refused row, or a study of the list's account (owners:
  // the folder without an account's "taken.ini", read once per save).
  bool ListNames(const LUpQueueData& entry, const std::map<WideString, WideString>& owners) const;
  // Received objects (3510) and refusals (3513) that arrived while the list was loading, taken in
  // their order once the reloaded jobs are listed.
  std::vector<std::string> heldObjects_;
  void TakeHeldObjects();
  // Received objects waiting for their study's job (held by the queue) or for their record line.
  LDeferredIntake deferredObjects_;
  // Objects of the job have no record line: the job's error text says why (a full disk, or the
  // write's reason) and 3507 tells it, to the row and the host.
  void ReportUnrecorded(LUpQueueData& job, const WideString& failure);
  // Every object of the job has its record line again: the text ReportUnrecorded left goes.
  static void ClearUnrecordedReport(LUpQueueData& job);
  // The queue folder's file system has (nearly) no room left.
  bool QueueDiskFull() const;
  // Device folders (119) whose prepared job waits: for the reload to hand over the saved jobs, or
  // for the queue to let go of the study's job it joins. Each keeps its command.
  struct DeferredStudy {
    std::string command;
    LUpQueueData* job;
    bool pauseAsked;
    // Every object of its files is in the study's intake journal: a run that ends before the job
    // is listed leaves them to the next run's reload.
    bool journalled;
  };
  std::vector<DeferredStudy> deferredStudies_;
  void RetryDeferredStudies();
  // Journals each object of the prepared job's files as a received object of the 119's patient
  // (upload mode 3); false when a line could not be written.
  static bool JournalPreparedJob(const LJSON& command, const LUpQueueData& job);
  // The prepared job listed and queued, or merged into the study's listed job; false (nothing
  // changed) while the queue still holds that job, which is then paused once (pauseAsked).
  bool ListPreparedJob(const LJSON& command, LUpQueueData* job, bool& pauseAsked);
  // Deferred work that is lost with the view: logged and told to the host.
  void DropDeferredStudies();
  void ForgetReload();
  // Handlers of OnExecute's table.
  bool PostToThread(const LJSON& in, LJSON& out);
  bool DropPreparedJob(const LJSON& in, LJSON& out);
  bool ClearStatus(const LJSON& in, LJSON& out);
  // 3502: a job started. A failed job tried again keeps its failure shown (retryStatus) until bytes
  // of it move (3509 with "moved"), a file of it gets through (3505) or it ends; any other start
  // clears the status.
  bool JobStarted(const LJSON& in, LJSON& out);
  bool ShowStatus(const LJSON& in, LJSON& out);
  bool StartNextWaiting(const LJSON& in, LJSON& out);
  // 3505 and 3506: the store (and the work server) answered; failed jobs are tried again at once.
  bool ObjectStored(const LJSON& in, LJSON& out);
  bool JobCompleted(const LJSON& in, LJSON& out);
  LDateTime serviceAnsweredAt_{0.0};
  // The ticket of the read of the account asked once a refused job's pause was over (0: none asked).
  uint64_t accountReread_ = 0;
  // When the last read of the account for refused jobs was asked (steady clock).
  std::chrono::steady_clock::time_point accountAskedAt_{};
  // Whether a read of the account is worth asking for a refused job now: its settings file was
  // written since, or kAccountRecheckMs passed since the last read asked.
  bool AccountRecheckDue() const;
  bool DropDoneEntries(const LJSON& in, LJSON& out);
  bool DeletePendingEntry(const LJSON& in, LJSON& out);
  bool RemoveStudyEntry(const LJSON& in, LJSON& out);
  bool PausePendingEntry(const LJSON& in, LJSON& out);
  bool Repaint(const LJSON& in, LJSON& out);
  bool StartPendingEntry(const LJSON& in, LJSON& out);
  bool StartListener(const LJSON& in, LJSON& out) { return listener_->StartListener(in, out); }
  bool StartFastListener(const LJSON& in, LJSON& out) { return listener_->StartFastListener(in, out); }
  bool StopListener(const LJSON& in, LJSON& out) { return listener_->StopListener(in, out); }
  bool ReportSharedFolder(const LJSON& in, LJSON& out) { return listener_->ReportSharedFolder(in, out); }
  bool StartDeviceImport(const LJSON& in, LJSON& out);
  bool StartDeviceImportWithListener(const LJSON& in, LJSON& out);
  bool StopDeviceImport(const LJSON& in, LJSON& out);
  bool ResetDeviceHistory(const LJSON& in, LJSON& out);
  bool LoadProgress(const LJSON& in, LJSON& out);
  bool Shutdown(const LJSON& in, LJSON& out);
  bool MarkStudyDone(const LJSON& in, LJSON& out);
  // 3513: a received object was refused; a failed row names its study (once a study) and why.
  bool AddRefusedRow(const LJSON& in, LJSON& out);
  bool Echo(const LJSON& in, LJSON& out) { return EchoSCU(in, out); }
  // storageScu, made on first use.
  LDicomStorageSCU& Forwarder();
  // The entry the host's answer is about: throws, changing nothing, when pendingRow names no entry
  // or the entry there is no longer the study that was asked about.
  LUpQueueData* PendingEntry() const;
  bool StartDeviceMonitor(const LJSON& in, LJSON& out, bool listenerAlways);
  // What the device monitor refused of the export folder (a damaged archive), posted to the window
  // as a refused row (called on the monitor's threads).
  void ShowRefusedDeviceFile(const LRefusedDeviceFile& file);
  // 3514, posted by the device monitor: its task folder's disk is full ("full" true) or no longer.
  bool ShowDeviceTaskDisk(const LJSON& in, LJSON& out);
  // The Storage and Worklist SCP and what their queries go through; reaches the outside world above.
  friend class LUploadListServices;
  const std::unique_ptr<LUploadListServices> services_;
  // The shared-folder listener; reaches the outside world above and the intake's store.
  friend class LSharedFolderListener;
  const std::unique_ptr<LSharedFolderListener> listener_;
  // The intake's steps: the store of one received object, a new job from a 3510 message, and the
  // work after a job was created or reopened.
  bool StoreReceived(LStream* stream, const std::string& association);
  // After the analysis left a received object out: KeepLeftOut, its copy flushed with the
  // association's objects. False when a left-out object could not be kept.
  bool KeepLeftOutReceived(LMemoryStream& object, const LJSON& info, const std::string& association);
  // After the analysis did not take a received object or a file (its path): whether it refused it
  // (IsRefused); a refusal is noted for End's answer and posted to the list (3513) with the
  // object's study.
  bool RefuseObject(LMemoryStream& object, const LJSON& info, const WideString& path = WideString());
  // An object the analysis left out on purpose (LeftOutReason; original: its bytes as they came,
  // from source, a text for the log) is kept in the error folder, logged under tag with its reason
  // and shown as a refused row (3513) of its study. The kept copy's path; empty when it could not
  // be written (logged).
  WideString KeepLeftOut(LMemoryStream& original, const LJSON& info, const char16_t* tag, const WideString& source);
  // An object the analysis excludes by design (IsExcluded) is passed over: logged at level 1 under
  // tag, without a row or a copy. True when it was.
  bool PassOverExcluded(const LJSON& info, const char16_t* tag, const WideString& source);
  // Posts the row (3513) of the object's study with the text; one that does not parse is also
  // named by its file's path, when it came from one.
  void PostObjectRow(LMemoryStream& object, const LJSON& info, const WideString& text, const WideString& path = WideString());
  // The studies that have a refused row already (the list file's included); a removed row's study
  // leaves it.
  std::set<WideString> refusedStudies;
  // Whether a refused row of the study is to be listed, noting the study: once per study, and
  // always for an object whose study could not be read (each row stands for its own object).
  bool NoteRefusedStudy(const WideString& study);
  // The analysed object under its received name in the dicom folder, replacing a file of that
  // name (logged under tag when logExisting), and in the object's transferdir unless a copy waits
  // there already; a compression the analysis deferred is queued on the compression pool, which
  // writes the forwarder's copy once it is done. Empty, logged under tag, when the UIDs make no
  // file name; throws when the file in the dicom folder cannot be written.
  // With a deferred compression and forwarding on, the mark of the forwarder's copy still to come
  // (TransferCopy.h) is written first and named in pendingCopyMark.
  // A received object (one with compression) is stored into folder; it is written in place when
  // no file has its name yet: the caller records it only once it is whole, and the reload removes
  // an object no record names.
  // With corrected, the object is that set (which reads stream in place) rather than stream's bytes.
  WideString StoreAnalysedObject(LMemoryStream& stream, const LReceivedObject& object, const char16_t* tag,
                                 bool logExisting, const ObjectCompression* compression = nullptr,
                                 WideString* pendingCopyMark = nullptr, const StoreFolder* folder = nullptr,
                                 dicom::DataSetHandle* corrected = nullptr);
  LUpQueueData* NewReceivedJob(const LReceivedObject& object);
  void ReceivedJobChanged();
  // The received object (its 3510 message) waits until the queue lets go of the job, which is asked
  // to pause.
  void WaitForQueue(LUpQueueData& job, const LJSON& message);
  // A job that has left receiving takes objects again: saved, and the list shows it.
  void ReopenReceived(LUpQueueData& job);
  // A new copy of an object the job set aside as damaged, or that its failed job did not store
  // (its file was gone): the job uploads it.
  bool RetakeObject(LUpQueueData& job, const LJSON& message, const WideString& file);

  static void LoadIcons();
  // The timer's parts of the pointer handling: the hover reset and the tool tip.
  void ResetHoverOutside();
  void TickTip();
  // The entry at a row index; an index outside the list throws the vector's subscript error.
  LUpQueueData& EntryAt(int32_t index) const;
  // Moves a thumb of the current height to top (kept inside the track) and scrolls to match;
  // false when the thumb stays where it is.
  bool MoveThumb(LRect thumb);
  void SendTip(const WideString& text);
  void AskHost(int32_t command, const char16_t* text, const char16_t* type);
};
