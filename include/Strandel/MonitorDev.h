// LMonitorDev: the device monitor. One object per process imports what a dental imaging device's
// own software writes into its export folder: Start checks the two folders and the vendor, starts
// the directory-watch program (Faldmere) on the export folder and a 500 ms timer that turns its
// task files into DICOM files in the shared folder; its own thread imports what already lies in
// the export folder when a history import is requested. Stop ends all of it.
//
// Start and Stop run on the controller's command path, the timer on its own thread, the history
// import on this object's thread: flags are atomic, and the texts Start sets are read through a
// snapshot taken under a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Strandel/HistoryRecord.h"
#include "Strandel/WatcherProcess.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Point3F.h"
#include "SysUtils/PointF.h"
#include "SysUtils/Strings.h"
#include "SysUtils/Thread.h"
#include "SysUtils/TimerNotifyEvent.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"

class ConvertedFiles;
class LStream;
class LTaskSchedule;
struct LFileVersion;
class LTimer;
class LTickSettle;
class LWalkSettle;
enum class LVendorWalk : uint8_t;
namespace dicom {
class DataSetHandle;
}

// What Start recorded: the folders end with a separator.
struct LMonitorSettings {
  WideString deviceFolder;
  WideString sharedFolder;
  WideString deviceName;
  int32_t vendor = 0;        // 1 to 13 (the vendor table); 0 until a Start matched a name
  WideString vendorCode;     // "Vatech", "Sirona4", ...: the section of History.ini
  WideString taskFolder;     // <library folder>/tempfile/task/
  WideString watcherPath;    // <library folder>/Faldmere
  WideString historyIniPath; // <library folder>/Settings/History.ini
};

// What a converter made of a file it was handed: converted; not one of the files it converts
// (another image, a side file); one of its files whose conversion failed (logged), which a later
// try takes again; or one of its files that is bad in itself (an archive whose checksums do not
// match), refused with a record and a refused row: every try of the same file meets the same
// fault, so it is tried again only once the file changes. Tests as true only when converted.
class LConversion {
 public:
  enum Kind { Converted, NotMine, Failed, Refused };
  LConversion(Kind kind) : kind_(kind) {}  // NOLINT: a Kind is a result
  explicit operator bool() const { return kind_ == Converted; }
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A file of the export folder the monitor refused (a damaged archive), for the upload list to show
// as a refused row: its path, and the name of the folder that holds it (the device software's
// patient folder).
struct LRefusedDeviceFile {
  WideString path;
  WideString folderName;
};

class LMonitorDev : public LThread, public LTimerNotifyEvent {
 public:
  // Where the refusals go: one owner's sink at a time (the list that started the monitor). A sink
  // is called on the monitor's threads; clearing it waits for a call that runs.
  using RefusalSink = std::function<void(const LRefusedDeviceFile&)>;
  static void SetRefusalSink(const void* owner, RefusalSink sink);
  static void ClearRefusalSink(const void* owner);
  // Where the news goes that the task folder's disk is full (true) or takes tasks again (false),
  // as with the refusals; told again by a Stop that a full disk no longer matters (false).
  using TaskDiskSink = std::function<void(bool full)>;
  static void SetTaskDiskSink(const void* owner, TaskDiskSink sink);
  static void ClearTaskDiskSink(const void* owner);

  static LMonitorDev* GetInstance();
  ~LMonitorDev() override;
  // Stops the monitor and ends its thread and timer, then forgets the instance (the next
  // GetInstance makes a new one): for unloading the library and for tests.
  static void Shutdown();
  // The folder that holds the library and Faldmere (the library's own folder unless a test sets
  // another; an empty text restores it).
  static void SetLibraryFolder(const WideString& folder);
  static WideString LibraryFolder();

  const char* ClassName() const override { return "LMonitorDev"; }
  // The history-import thread: waits for a request, imports, waits again.
  void Execute() override;
  // The 500 ms "ListenDir" timer: real-time task processing.
  void OnTimer() override;

  // Validates, records the settings, starts the watcher and the timer. True when monitoring runs
  // (also when it already ran); false with ErrorText set when a check fails.
  bool Start(WideString devicePath, WideString sharedPath, WideString vendorEntry, bool history);
  // Stops the timer, ends the watcher process and a running history import.
  void Stop();
  // The directory-watch program on the device folder (Faldmere), which Start starts and Stop ends.
  LWatcherProcess& Watcher() const { return *watcher_; }
  // Ends a watcher that still runs (by its program path) and starts a new one on the device folder.
  void StartWatcher() { watcher_->StartWatcher(); }

  // True when a ".dcm" file lies anywhere below folder (linked folders are not entered).
  static bool HasDicomFiles(const WideString& folder);
  // Waits while the shared folder still holds DICOM files: at most 600 passes of 1000 ms, ending at
  // the next pass once the history import is no longer requested.
  void WaitForUploads();

  // Archives and file times shared by the vendor tasks.
  // Extracts the ZIP archive (its real path) into destination; false when it cannot be read or an
  // entry is refused (each logged).
  static bool UnZipCT(WideString archive, WideString destination);
  // The file's last-write time in local time; the default value (1899-12-30 00:00:00) with a log
  // record when the file cannot be opened or read.
  static LDateTime GetFileModifyTime(WideString path);

  // Vendor image files to one 8-bit grey JPEG stream (quality 70): images above 1920 x 1920 pixels
  // are scaled down to about that many, odd sides made even; size receives width, then height.
  // False for a file that does not decode or an encoder failure.
  static bool ImageToGrayJpeg(WideString path, LStream* out, int32_t* size);
  // Panoramic and cephalometric images with their vendor side files to one Digital X-Ray file in
  // the shared folder. NotMine (one record) for an image that is neither kind; Failed (with at
  // most one record) when a side file is missing, the image does not decode or the file cannot
  // be written.
  LConversion PointNixJpg2Dcm(WideString folder, WideString fileName);
  LConversion GENORAYJpg2Dcm(WideString folder, WideString fileName);
  // Sirona: folder (as the system names it) and the image XML's name. NotMine, silently,
  // for an XML without a patient or without its ".tif".
  LConversion SironaTif2Dcm(WideString folder, WideString fileName);
  // A Sirona CT volume (the parameter file folder + name, its ".dat" slices beside it) to one
  // lossless JPEG CT file per slice; reversed takes the slice files in descending name order.
  // NotMine, silently, for an XML that is no volume's parameter file.
  LConversion SironaCT2Dcm(WideString folder, WideString name, bool reversed);

  // One native slice of a volume (pixels read in place) to a lossless CT Image in the shared
  // folder, named after its new instance UID (the source series UID's first 49 characters and the
  // instance number). The file's path, or empty (one level-2 record, no file) when the slice does
  // not compress, the name is refused, no shared folder is set or the save fails.
  WideString ConvertImageToDicom(dicom::DataSetHandle& source, int32_t instanceNumber, const LPoint3F& position,
                                 const LPointF& pixelSpacing, const LVector<LVariant>& orientation, float sliceThickness,
                                 float rescaleIntercept, float rescaleSlope, const uint8_t* pixels, uint32_t pixelLength);

  // Kavo export: a file without an extension (ending in "." counts as none) in folder is tried as
  // an Enhanced CT volume. Converted when every frame became a slice; NotMine, with nothing logged,
  // for other names, entries that are no regular file and other objects (one record for a file
  // that is no data set); Failed when the file cannot be read (one record) or a slice was not
  // written: a real-time task tries it again.
  LConversion ProcessKavo(WideString folder, WideString fileName);
  // An Enhanced CT volume (Modality "CT", Image Type values with "VOLUME" and "ADDITION", at least
  // 100 native frames with one position each) to one slice file per frame in the shared folder.
  // Other objects are refused silently (NotMine), frame-count mismatches with one record; Failed
  // when fewer slices than frames were written.
  LConversion CreateVolDicom(const WideString& path);

  // Vatech ".ct" archives: real-time task and history import. The task's result: NotMine for a file
  // that is no ".ct", Refused for a damaged archive (refused, not tried again until it changes),
  // Failed when the archive could not be written out (a real-time task keeps it for another try).
  LConversion TaskCT(WideString folder, WideString fileName);
  void ProcessCT(WideString folder, WideString fileName);
  // PointNix "SLC.ZIP"/"SLC.CCT" archives: real-time task (NotMine for another name, Refused and
  // Failed as TaskCT's) and history import.
  LConversion TaskPointNixSLCZIP(WideString folder, WideString fileName);
  bool PointNixSLCZIP(WideString folder, WideString fileName);

  // DICOM files the vendor software writes: copied flat into the shared folder as the name of
  // the folder that held them followed by the file name (".dcm" added when it has none). TaskDCM
  // serves real-time tasks; ProcessDCM the history import, which groups the files by folder and
  // records each closed group in History.ini. Files of a folder less than two levels deep are
  // ignored. TaskDCM's result: NotMine for a file it does not copy, Failed when the copy failed.
  LConversion TaskDCM(WideString folder, WideString fileName);
  void ProcessDCM(WideString folder, WideString fileName);
  // Closes the history import's open group of DICOM files: records it in History.ini unless an
  // earlier import did, then counts it. lastGroup: the close at the end of a walk (its log texts
  // differ from those of a close on a change of group).
  void CloseDicomGroup(bool lastGroup);
  // Sirona 4 ".dcm" files: an X-Ray 3D volume is split into CT slices in the shared folder, any
  // other object copied there. True when the file was split or copied (the history method: also
  // when an earlier import recorded it); the real-time method says NotMine for a file without the
  // ".dcm" extension and Failed when the split or the copy failed.
  LConversion TestSirona4DCM(WideString folder, WideString fileName);
  bool Sirona4DCM(WideString folder, WideString fileName);

  // Real-time work: one folder task's tree, each file to the vendor's real-time converter (only
  // the top folder for Carestream7; linked folders are not entered). Ends after the entry during
  // which monitoring stopped. False when the conversion of a file failed (its task is tried
  // again).
  bool ProcessTaskFolder(WideString folder);
  // History import: one folder tree, each file to the vendor's history converter. Ends after the
  // entry during which the import was stopped.
  void ImportHistoryFolder(WideString folder);

  // History.ini: the record of one vendor's history import (UTF-16, written after every change),
  // which the history thread keeps.
  LHistoryRecord& HistoryRecord() const { return *historyRecord_; }

  WideString ErrorText() const;
  LMonitorSettings Settings() const;
  uint32_t WatcherProcessId() const { return watcher_->WatcherProcessId(); }
  bool HasTimer() const;
  // True while the history import that runs on this object's thread is still wanted: requested,
  // and no Stop since it began (a Stop and a new Start make a new import, not this one).
  bool HistoryGoing() const;
  // True when the import running on this object's thread began before the last Stop.
  bool HistorySuperseded() const;

  std::atomic<bool> historyRunning{false};
  std::atomic<bool> historyRequested{false};
  std::atomic<bool> realTimeActive{false};
  std::atomic<bool> historyActive{false};
  std::atomic<bool> monitoring{false};
  std::atomic<bool> resetHistory{false};
  std::atomic<int32_t> historyCount{0};
  std::atomic<int32_t> realTimeCount{0};
  // Items of the running history import that failed (its thread only): the import is recorded as
  // complete only without any, so a later import tries them again.
  int32_t historyFailures = 0;
  // The history import's group of DICOM files being collected (its thread only).
  WideString groupKey;
  WideString groupFolder;
  int32_t groupFiles = 0;
  bool groupFailed = false;  // a copy of the open group failed: the group is not recorded
  int32_t filesSinceWait = 0;

 private:
  LMonitorDev();
  bool Fail(const WideString& text);
  void ImportHistory();
  void ProcessTasks();
  // Removes the task file (the version read) and forgets when it was to be tried again.
  void EndTask(const WideString& taskPath, const LFileVersion& version);
  // The folder walk of a folder task or of the history import: each file of the device folder to
  // ConvertVendorFile, a folder's files before its subfolders, which are entered unless the
  // vendor's folder tasks keep to the top folder;
  // ends after the entry during which the walk's work was stopped. False when a real-time
  // conversion failed.
  bool WalkVendorFolder(LVendorWalk walk, WideString folder);
  // Hands the file to the converter the vendor table names for the walk (none: nothing happens)
  // and counts what it made of it in the walk's count. What a real-time converter made of the file
  // (a failure keeps its task for another try); the history walk records its own failures, and
  // its result says nothing. A file whose conversion throws (a side file it needs cannot be read:
  // no permission on a share, a FIFO, a device) is that file's failure: the walk and the other
  // tasks go on.
  LConversion ConvertVendorFile(LVendorWalk walk, int32_t vendor, const WideString& folder, const WideString& name);
  // ConvertVendorFile's work, which may throw.
  LConversion RunVendorConverter(LVendorWalk walk, int32_t vendor, const WideString& folder, const WideString& name);
  // True once the file at path is no longer being written (judged with the walk's other files,
  // one settle span for all of them); false for one that changed meanwhile (counted as failed, so
  // that the next import takes it) or when the import is stopped meanwhile.
  bool HistoryFileWritten(const WideString& path);
  // 2D images of the history walk, recorded in History.ini by their path once converted. True
  // (counted and logged as done) when an earlier import converted the image at path.
  bool HistoryImageConverted(const WideString& path);
  void RecordHistoryImage(const WideString& path);
  // The Kavo volume in set (read from path) to its slices: CreateVolDicom's outcome.
  LConversion SplitKavoVolume(dicom::DataSetHandle& set, const WideString& path);
  // A real-time task's extraction: Refused (and refused) for a damaged archive, Failed when it was
  // not written.
  LConversion TaskExtraction(const char16_t* tag, const WideString& archive, const WideString& destination,
                             const WideString& folderName);
  // The tick's look at the task folder's disk: a change is logged and told to the task disk sink.
  void LookAtTaskDisk();
  // The import stops: a full task disk is no longer shown.
  void EndTaskDiskNotice();
  // A damaged archive: logged (tag: the task's) and handed to the refusal sink.
  static void RefuseDamagedArchive(const char16_t* tag, const WideString& archive, const WideString& folderName);
  // Counts what a converter of the history walk made of the file at path: a failure is logged and
  // leaves the import incomplete, so that the next import tries it again.
  void CountHistoryConversion(LConversion result, const WideString& path);

  mutable std::mutex lock_;  // guards the texts below and timer_
  WideString errorText_;
  LMonitorSettings settings_;
  LTimer* timer_ = nullptr;
  // Counts the Stops; an import remembers the value it began under.
  std::atomic<uint64_t> historyGeneration_{0};
  std::atomic<uint64_t> runGeneration_{0};
  std::atomic<bool> taskDiskFull_{false};  // as the tick last found the task folder's disk
  const std::unique_ptr<LHistoryRecord> historyRecord_;
  // The running history walk's judge of files still being written (its thread only).
  std::unique_ptr<LWalkSettle> historySettle_;
  const std::unique_ptr<LWatcherProcess> watcher_;
  // When each real-time task is looked at again (the timer thread only).
  const std::unique_ptr<LTaskSchedule> taskSchedule_;
  // Which files of the real-time tasks are still being written (the timer thread only).
  const std::unique_ptr<LTickSettle> tickSettle_;
  // The files the real-time tasks converted, as they were then.
  const std::unique_ptr<ConvertedFiles> converted_;
};
