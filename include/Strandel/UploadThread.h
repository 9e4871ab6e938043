// LUploadThread: the one login and request thread of the library. It keeps what the library knows
// of the operator's login at the work server (account, work-server address, device identity, QR
// login state: its login session, Strandel/Login/, which its login members hand on to), owns the
// per-account folders, and runs the slow requests the views post to it, so that the host's thread
// never waits on the network. While idle it also sends the aborts of the uploads in parts whose
// jobs went (PartAborts.h). Views post JSON commands with PostCommand;
// the thread takes them in batches (see LCommandRing for the order) and answers each command's
// view through LFrameObject::UserMessageTo. The reload of the list (123) runs on a thread of its
// own beside it, so that neither a slow login nor a long reload waits for the other.
//
// Other threads read the login state, the work-server address and the folders as copies taken
// under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Strandel/AccountInfo.h"
#include "Strandel/AccountUids.h"
#include "Strandel/CommandRing.h"
#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Point3F.h"
#include "SysUtils/PointF.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

class LFilesNamedByRecords;
class LFrameObject;
class LLoginSession;
class LUploadListReload;
class LUpQueueData;
struct ObjectCompression;
class LServiceConfig;
namespace dicom {
class DataSetHandle;
}

class LUploadThread : public LThread {
 public:
  static constexpr char16_t kVersion[] = u"V2.3.20.0";
  static constexpr char16_t kDefaultDeviceID[] = u"UP_DICOM";

  // A thread over the module folder and the server configuration, not yet started. Writes the
  // server settings and the device identity (SetDeviceID) and takes the work-server address.
  LUploadThread(const WideString& moduleFolder, LServiceConfig& config);
  ~LUploadThread() override;

  const char* ClassName() const override { return "LUplaodThread"; }
  void Execute() override;
  // Terminate, waking the thread from its idle wait first (it waits for commands, not polls).
  void Stop();

  void PostCommand(const LFrameTarget& window, const LJSON& command);
  // Runs one batch of the pending commands on the calling thread, a reload of the list (123)
  // posted before the thread runs included. An exception in one handler is logged and the rest of
  // the batch still runs.
  void RunPendingCommands();
  size_t PendingCommands() const { return ring_.Pending(); }

  // The work-server address used when the server configuration names none: a process setting,
  // empty unless the deployment sets one.
  static WideString DefaultWorkUrl();
  static void SetDefaultWorkUrl(const WideString& url);

  // The one job prepared from an analysed device folder, kept under a lock. Take hands it over
  // (null when none); Set returns the job it replaces, which the caller then owns; Use runs work on
  // the job where it lies (false, nothing run, when there is none), and no Set or Take of another
  // thread meets the job meanwhile.
  LUpQueueData* TakeAnalysisJob();
  LUpQueueData* SetAnalysisJob(LUpQueueData* job);
  bool UseAnalysisJob(const std::function<void(LUpQueueData& job)>& work);

  // Login state, as copies.
  LAccountInfo LastAccount() const;
  void SetLastAccount(const LAccountInfo& account);
  // The account of this run's last login under the folder key, with what only a login gives (the
  // clinic password); none when no login of this run had that key.
  std::optional<LAccountInfo> LoginOf(const WideString& key) const;
  WideString WorkUrl() const;
  void SetWorkUrl(const WideString& url);
  WideString Version() const { return kVersion; }
  WideString DeviceID() const;
  bool PollingStopped() const;
  const WideString& ModuleFolder() const { return moduleFolder_; }
  bool AutoLogin() const;
  WideString ScanID() const;
  // The downloaded QR-code image; written before message 3501 goes to the QR view, which reads it.
  LMemoryStream& QRCodeStream();

  // Device identity: the account's ids and the device id, then SetDeviceID.
  void SetDeviceInfo(const LAccountInfo& account, const WideString& deviceID);
  // Writes [server] "Mode" and "Version" into conf/server.ini (above the module folder, else in
  // it, created), the device identity enciphered into the SOFTWARE settings, and makes the server
  // configuration fetch the cloud-storage parameters afresh.
  void SetDeviceID();
  // The device id a clinic login records: "SAAS_" and the dental id typed at the login (the
  // password and QR-code logins record kDefaultDeviceID).
  static WideString ClinicDeviceID(const WideString& dentalid) { return u"SAAS_" + dentalid; }

  // Vendor fix-ups of one object before upload: one pass of ordered rules that brings device- and
  // vendor-specific labels to the system's (PX/DX/CR with body part and positioner), mends Study
  // and Series UIDs, makes the UIDs distinct per clinic account and compresses the pixel data
  // last. True when the object changed and should be written back; false when it was left alone
  // (no UID at all, or nothing changed). Reaches no state but the account's UID suffix. With
  // deferred, the compression is not done but described there (for a compression off the
  // connection thread), and the result says only whether the other rules changed the object.
  // With preAccount, an object given no account's UIDs (none is known yet) has there the UIDs it
  // had before that step (see AccountUids.h). With account, the folder key of the account whose
  // UIDs it was given (read once with its suffix; empty while none is known).
  static bool ProcessorDicom(dicom::DataSetHandle& dataSet, ObjectCompression* deferred = nullptr,
                             std::optional<PreAccountUids>* preAccount = nullptr, WideString* account = nullptr);
  // The institution name of the one clinic whose Study UIDs the fix-ups re-root: a process
  // setting, empty (matching nothing) unless the deployment sets one.
  static WideString FixupClinicName();
  static void SetFixupClinicName(const WideString& name);

  // Slice writers of the volume builders; they reach no member. The request's "tempdir" names
  // the output folder and its "transferdir", when not empty, a folder for a second copy; the
  // result is the path of the last copy, or empty (one level-2 record, no file left) when the
  // slice does not compress, a name is refused, "tempdir" is empty or a save fails.
  // ConvertImageToDicom: one native slice (pixels read in place) to a lossless CT Image in a
  // study of its own (the source's series UID) and series (that UID + ".1"); window values are
  // written when the width is not 0.
  static WideString ConvertImageToDicom(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                        const LPointF& pixelSpacing, const LVector<LVariant>& orientation,
                                        float sliceThickness, float rescaleIntercept, float rescaleSlope,
                                        int32_t windowWidth, int32_t windowCenter, const uint8_t* pixels,
                                        uint32_t pixelLength, LJSON& request);
  // CreateDicom: one frame of a multi-frame object keeping the source's identity; a compressed
  // frame is stored unchanged under the source's syntax, a native one compressed losslessly.
  static WideString CreateDicom(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                const uint8_t* frame, uint32_t frameLength, LJSON& request);

  // Series builders: a multi-frame object to one slice file per frame in the request's
  // "tempdir" (and "transferdir"), listed in the request as "SeriesFiles" and "SeriesCount".
  // True when every frame was gone through; false when the object was refused.
  // CreateVolDicom: an Enhanced CT volume, one position per per-frame item; compressed frames
  // are decoded first.
  // CreateXRay3DDicom: the same for X-Ray 3D, slices scaled -1024 / 1 whatever the object says.
  // CreateSlicerDicom: one compressed fragment per frame, each stored as it is (CreateDicom); an
  // object with native pixel data goes on to CreatePixelDicom (plain geometry, exact length).
  // Volumes below 100 frames are refused; a slope of 0 or none reaches the writer as 1.
  bool CreateVolDicom(dicom::DataSetHandle& dataSet, LJSON& request);
  bool CreateXRay3DDicom(dicom::DataSetHandle& dataSet, LJSON& request);
  bool CreateSlicerDicom(dicom::DataSetHandle& dataSet, LJSON& request);
  bool CreatePixelDicom(dicom::DataSetHandle& dataSet, LJSON& request);
  // The slice writers as the series builders call them (ConvertImageToDicom, CreateDicom):
  // virtual so that a test can stand in for them.
  virtual WideString WriteNativeSlice(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                      const LPointF& pixelSpacing, const LVector<LVariant>& orientation,
                                      float sliceThickness, float rescaleIntercept, float rescaleSlope,
                                      int32_t windowWidth, int32_t windowCenter, const uint8_t* pixels,
                                      uint32_t pixelLength, LJSON& request);
  virtual WideString WriteFrameSlice(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                     const uint8_t* frame, uint32_t frameLength, LJSON& request);

  // Analysis of one received or imported object: loads it from the stream, applies the vendor
  // fix-ups (the stream then holds the corrected object), writes derived slices into the info's
  // "tempdir" and fills the info record. True when the image is accepted. With deferred, the
  // stream holds the object uncompressed and deferred the compression the fix-ups ask for. With
  // corrected, an accepted object the fix-ups changed is not rewritten into the stream: the set
  // that holds it is handed over there (it reads the stream in place, which must outlive it
  // unchanged), so that a large object is not held twice; corrected stays null otherwise.
  bool DicomAnalysis(LMemoryStream& stream, LJSON& info, ObjectCompression* deferred = nullptr,
                     std::unique_ptr<dicom::DataSetHandle>* corrected = nullptr);
  // Command 114: every file the command names ("count", "file0", ...) through the analysis, the
  // accepted objects stored in the dicom folder, slices of volumes analysed in a second pass; one
  // study only. Progress (311), refusal (315) and the summary (314) go to the command's view; a
  // successful run leaves its job in the analysed-job slot.
  void DicomAnalysis(LCommandSlot& slot);
  // The upload size of the command's summary: KB below 1,048,576 bytes, MB from there, one
  // decimal, thousands grouped.
  static WideString UploadSizeText(uint64_t bytes);
  // Where an analysed object is kept: folder + "<sop>.<a>.<b>.dcm", a and b the hash buckets of
  // the GB18030 bytes of study followed by series. An empty sop gives ".<a>.<b>.dcm"; false, path
  // emptied, when the sop makes no file name (the safe-name helper refuses it).
  static bool ObjectFilePath(const WideString& folder, const WideString& sopUID, const WideString& studyUID,
                             const WideString& seriesUID, WideString& path);

  // UID helpers. AppendUIDSuffix: uid + "." + the account's suffix (UIDSuffix; one that is not
  // a number is first turned into one), or uid unchanged when it already ends with the suffix
  // without a dot before it or the suffix is empty; a result that would be invalid, longer than
  // 64 characters or shared with another uid is derived from both (derived_uid::SuffixedUid).
  // An empty uid stays empty. ReplaceLetterToNumber: lower-cases, then writes each letter a-z as its alphabet index
  // 0-25 in decimal.
  static WideString AppendUIDSuffix(const WideString& uid);
  static WideString AppendUIDSuffix(const WideString& uid, const WideString& suffix);
  static WideString ReplaceLetterToNumber(const WideString& text);
  // The dental id of the last clinic login, else the user GUID of the logged-in account.
  WideString UIDSuffix() const;

  // Image descriptions of the device-folder import: false only for a CT image that is not axial.
  static bool IsAcceptedImage(const LJSON& description);
  // An object the analysis could not take (unreadable, a volume not split, no UIDs) is parked in
  // the error folder and its record marked refused with the reason, so that a sender is answered
  // with a failure; an object left out on purpose is not marked.
  static void MarkRefused(LJSON& info, const WideString& why);
  static bool IsRefused(const LJSON& info);
  // An object the analysis leaves out on purpose (a CT image that is not an axial slice, a vendor's
  // raw data, ...) keeps the reason in its record; a volume taken as slices has none. Empty when
  // the analysis gave none.
  static void MarkLeftOut(LJSON& info, const WideString& why);
  static WideString LeftOutReason(const LJSON& info);
  // Left out by design, as every export of its maker holds it (a SIRONA device's raw data): no
  // alarm is shown and no copy kept, a level-1 record says it was passed over. Its reason stays.
  static void MarkExcluded(LJSON& info, const WideString& why);
  static bool IsExcluded(const LJSON& info);
  // Keeps the object's bytes in the error folder under its received name (the UIDs given, which
  // may be empty) and logs text followed by the kept file at level 2 under tag; returns that path.
  // Throws when the file cannot be written.
  WideString ParkObject(LMemoryStream& stream, const char16_t* tag, const WideString& text, const WideString& sop,
                        const WideString& study, const WideString& series);
  // Device-import settings (Settings/Orvanta_Carvelin.json, member "factoryname"). Read: sets the
  // account's ThirdMode from the vendor (unchanged when the member is missing or null) and, in
  // third mode, ThirdDirsReady from whether thirdDir.ini lists a folder; always true. Write: when
  // thirdDir.ini exists, makes the third-mode vendor the chosen one; always false.
  bool ReadFactoryName();
  bool WriteFactoryName();
  WideString GetThirdDirIniPath() const;
  WideString GetFactoryNamePath() const;

  // The per-account folders, each created private (0700: they hold patient data) before it is
  // returned; every one ends with "/". GetTempRoot holds every account's folder; the others are
  // the logged-in account's.
  WideString GetTempRoot() const;
  WideString GetTempDir() const;
  // The folder of the account with the folder key (the folder without an account for an empty one,
  // or for a key that makes no folder name, logged), so that a study's steps use its own account's
  // folder whoever is logged in.
  WideString AccountFolder(const WideString& key) const;
  // The dicom folder of the account with the folder key.
  WideString AccountDicomDir(const WideString& key) const;
  WideString GetDicomDir() const;
  WideString GetTransferDir() const;
  WideString GetErrorDir() const;

  // After a login: old logs (14 days), dicom files no record names (14), transfer (7) and error
  // files (5).
  void ClearOldFiles();
  void ClearLog();
  // Deletes the files of the folder (not its sub-folders) last written before today's 00:00 minus
  // days; returns how many went.
  static int32_t ClearDicomDir(const WideString& folder, int32_t days, LFilesNamedByRecords* keep = nullptr);

  // One enciphered request to the work server: the request's compact UTF-8 JSON, enciphered and
  // URL-encoded behind path (which ends with "?x="), sent as a POST with an empty body (3 s
  // time-outs). With AutoLogin a failed answer is tried again up to 10 times, 1 s apart (a refused
  // certificate never). True with the deciphered answer in answer; false with a Null answer
  // otherwise, also when the answer is not an enciphered JSON object (a captive portal's page).
  bool Post(const LJSON& request, LJSON& answer, const AnsiString& path);
  // The same request tried once whatever AutoLogin says: the login's retries are the login's, and a
  // worklist search answers a device that waits for it.
  // reason, when given, says why no answer came ("证书不受信任", "应答无法识别"), empty otherwise.
  bool PostOnce(const LJSON& request, LJSON& answer, const AnsiString& path, WideString* reason = nullptr);
  // Commands 110 (mobile and password), 122 (clinic account) and 111 (QR code): answered with
  // message 309 (logged in), 310 (refused, with an operator text) or, for 111, 3501 (the image is
  // in QRCodeStream). The QR login then finishes in Polling.
  void LoginPassword(LCommandSlot& slot);
  void LoginSaas(LCommandSlot& slot);
  void LoginQRCode(LCommandSlot& slot);
  // Asks the work server for the account's work-server address and keeps it (SetWorkUrl).
  bool GetUserBaseInfo();
  // Keeps the work address and stores it as [server] "DistributionServer" in conf/server.ini
  // (above the module folder, else in it, created); other keys stay. False, changing nothing, when
  // the address is not an absolute http or https URL with a host. The web address is not used.
  bool SetWorkUrl(const AnsiString& workUrl, const AnsiString& webUrl);

  // Command 123: retries the removals left in "delete.ini" (rewritten with [time] "current"),
  // reads back the aborts of uploads in parts left in "partaborts.ini" (PartAborts.h), removes logs and received .dcm files older than 6 days, and rebuilds the jobs of
  // "datalist.ini" in list order. A finished job untouched for more than 6 days is deleted with its
  // files; an older unfinished one is kept. A failed job whose files are all there waits again
  // (it is tried anew); one whose files are gone stays failed. A refused object's row
  // ([refused<index>], Strandel/RefusedRow.h) is rebuilt in its place, or deleted once older than
  // 6 days like a finished job. Message 3511 {"index","size"} per entry of a job or a refused row,
  // then {"Finish":true}, after which TakeReloadedJobs hands the jobs over (the caller owns them).
  // Each reload belongs to the view that asked for it: a view takes only its own jobs, and the jobs
  // of a view that closed before taking them are freed (DropReloadedJobs, or at the next reload).
  void LoadUploadList(LCommandSlot& slot);
  // Command 3515 (its "StudyUID"), on the reload thread beside the reloads: the study received while
  // no account was known, taken by the account known now, gets the account's UIDs (Upload/StudySettle.cpp).
  void SettleStudy(LCommandSlot& slot);
  // No account is known yet and a login is posted or under way, or an automatic login that had no
  // answer is kept to be tried again: the list's folder is still the one without an account. Never
  // waits for the login itself.
  bool FirstLoginUnderWay();
  // No account is known yet: nothing is uploaded or registered (a study goes to the clinic under
  // the account it was received for, never under none); the studies received meanwhile wait for
  // the first login, which takes them.
  bool UploadsWaitForAccount() const;
  // Why the last login failed (its message 310's text), empty once one got through; and the count
  // of the logins' outcomes, which changes with each failure and success.
  WideString LastLoginFailure() const;
  uint32_t LoginOutcomes() const;
  std::vector<LUpQueueData*> TakeReloadedJobs(const LFrameTarget& window = {});
  void DropReloadedJobs(const LFrameTarget& window);

  // Command 113: the patient search; message 320 to the command's view.
  void GetPatientList(LCommandSlot& slot);
  // One record of the clinic list into the output list, unless its patient was added before.
  void ConvertSaasPatientInfo(LJSON& record, LJSON& list, std::map<WideString, WideString>& added);

 protected:
  // Runs one command by its number; other numbers are ignored.
  virtual void OnCommand(LCommandSlot& slot);
  // The idle step between commands: one step of the QR login once its image is shown.
  virtual void Polling();
  // Hands an answer to the command's view (dropped when the view is closed).
  virtual void Answer(const LCommandSlot& slot, const LJSON& message);
  // The current local year (patients' ages).
  virtual int32_t CurrentYear() const;
  LServiceConfig& Config() const { return config_; }

 private:
  // The session and the reload answer through Answer; the session pauses on this thread's stop
  // flag, the reload clears old files.
  friend class LLoginSession;
  friend class LUploadListReload;
  // keep: the files that stay whatever their age, asked about only for files old enough to go.
  static int32_t ClearFiles(const WideString& folder, const char16_t* extension, int32_t days,
                            LFilesNamedByRecords* keep = nullptr);
  // The same for files last written before limit (an LDateTime value) for which only (when given)
  // holds.
  static int32_t ClearFilesBefore(const WideString& folder, const char16_t* extension, double limit,
                                  LFilesNamedByRecords* keep,
                                  const std::function<bool(const WideString& path)>& only = nullptr);
  void ClearOldLogs();
  // Received objects past their age that no record names, and objects an earlier run began to
  // write in place and never completed (none of jobs names them either).
  void ClearOldDicomFiles(const std::vector<LUpQueueData*>& jobs);
  // Temporary files of record rewrites (and of replaced received objects) that an earlier run left
  // unfinished, in the queue and dicom folders of the logged-in account and of the folder without
  // an account.
  void ClearStaleTemporaries();
  // Sets the ages of a list item from its birthday text when it reads as a date.
  void SetBirthDate(LJSON& item, const WideString& birthday) const;

  // The batch's handlers in order, each exception logged.
  void RunCommands(std::vector<LCommandSlot> batch);
  // The pending commands as one batch, with the number of logins posted up to then (all of them
  // are in it, folded or not), which EndLogins counts off once the batch has run.
  std::vector<LCommandSlot> TakeCommands(int32_t& logins);
  void EndLogins(int32_t logins);
  // The reload thread's body, from the start of Execute to its end.
  void RunReloads();
  static bool OnReloadThread(int32_t command);
  // Posts the kept automatic login once its pause is over (LLoginRetry).
  void PostDueLoginRetry();

  const WideString moduleFolder_;
  LServiceConfig& config_;
  LCommandRing ring_;
  // While the thread runs, the reloads of the list (123) go here and run on a thread of their own:
  // a login waiting long for the work server never holds the list's reload (nor a reload a login),
  // so a received study's row shows while the server is slow.
  LCommandRing reloadRing_;
  std::atomic<bool> reloadsApart_{false};
  // Logins posted and not yet run to their end: before any account is known, uploads wait for
  // them (FirstLoginUnderWay). Posts of logins and the take of a batch hold the lock.
  std::mutex loginsLock_;
  int32_t loginsOpen_ = 0;  // under loginsLock_
  // The login state and the logins (the login members above hand on to it).
  const std::unique_ptr<LLoginSession> logins_;
  std::mutex analysisJobLock_;
  LUpQueueData* analysisJob_ = nullptr;  // guarded by analysisJobLock_
  // The reload of the list (command 123) and the jobs it rebuilt, until their view takes them.
  const std::unique_ptr<LUploadListReload> reload_;
};

// The thread of the process (module folder of the library, the process's server configuration):
// built and started on first use, never destroyed.
LUploadThread& GetUploadThread();
