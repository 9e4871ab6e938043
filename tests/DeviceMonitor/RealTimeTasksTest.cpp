// The device monitor's real-time ticks over task files written by the test, as the watcher writes
// them. The monitor is started for its settings and then stopped, so that only the test's calls
// of OnTimer run; the process's time scale shortens the 15-second settle time.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ArchiveExtract.h"
#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "SmallDisk.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/TimeScale.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "UnreadableFiles.h"

namespace {

using device_test::Shell;
using device_test::Write;

namespace fs = std::filesystem;

// Files the vendor software wrote a while ago.
void WriteOld(const fs::path& path, const std::string& bytes) {
  Write(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A file the vendor software is still writing: its time lies ahead, so it stays young however
// slowly the test runs.
void WriteGrowing(const fs::path& path, const std::string& bytes) {
  Write(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::hours(1));
}

void MakeOld(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Runs an action on the thread that logs a record containing a text: a step taken at a fixed
// point of a tick, as another process would take it meanwhile.
class LogHook : public CapturingLogSink {
 public:
  LogHook(const char16_t* text, std::function<void()> action) : text_(text), action_(std::move(action)) {}
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    CapturingLogSink::Write(level, tag, text);
    if (action_ && text.Contains(text_)) std::exchange(action_, nullptr)();
  }

 private:
  WideString text_;
  std::function<void()> action_;
};

// The records whose text or tag contains the fragment.
size_t RecordsWith(const CapturingLogSink& log, const WideString& fragment) {
  size_t n = 0;
  for (const auto& r : log.Records())
    if (r.text.Contains(fragment) || r.tag.Contains(fragment)) ++n;
  return n;
}

// Counts the reads of a task file by the opens the kernel reports for it (a look at its size and
// time opens nothing).
class TaskFileReadCounter {
 public:
  TaskFileReadCounter(const fs::path& folder, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN);
  }
  ~TaskFileReadCounter() { ::close(fd_); }
  // Opens since the last call. Called after every tick: the kernel folds equal events not yet read
  // into one.
  int Opens() {
    int opens = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (const char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && name_ == event->name) ++opens;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  int fd_;
  std::string name_;
};

size_t Count(const fs::path& folder) {
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++n;
  return n;
}

class RealTimeTasksTest : public ::testing::Test {
 protected:
  RealTimeTasksTest() { PrepareMonitorFolders(folder_); }
  ~RealTimeTasksTest() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }
  LMonitorDev* Started(const char16_t* vendor) {
    monitor_ = LMonitorDev::GetInstance();
    EXPECT_TRUE(monitor_->Start(folder_.Wide("export"), folder_.Wide("shared"), vendor, false));
    monitor_->Stop();
    monitor_->monitoring = true;
    fs::remove_all(Tasks());
    fs::create_directories(Tasks());
    return monitor_;
  }
  fs::path Tasks() { return folder_.Path("lib/tempfile/task"); }
  // A task file as the watcher writes it; age "old" leaves the time out (the zero date-time).
  // The watcher renames each new version over the last. A young one is dated a day ahead, its file
  // too: the first tick that looks at it finds it not ready, however late that tick comes (see
  // ATaskDatedAheadIsTakenOnceItStayedTheSameOverTheSettleSpan for the ticks after).
  void Task(const std::string& name, const std::string& key, const fs::path& target, bool young = false) {
    LIniFileConfig task;
    if (young) task.WriteDateTime(u"task", u"time", LDateTime::Now().AddDays(1));
    task.WriteInteger(u"task", u"mode", key == "file" ? 1 : 0);
    WideString value;
    value.AssignUtf8(target.string().c_str(), -1);
    if (key == "path") value += u"/";
    task.WriteString(u"task", key == "file" ? u"file" : u"path", value);
    LAtomicFile file(folder_.Wide("lib/tempfile/task/" + name + ".ini"));
    task.SaveToStream(&file.Stream(), true);
    file.Commit();
    if (young) fs::last_write_time(Tasks() / (name + ".ini"), fs::file_time_type::clock::now() + std::chrono::hours(24));
  }
  fs::path Export(const std::string& relative) { return folder_.Path("export/" + relative); }
  fs::path Shared() { return folder_.Path("shared"); }
  std::set<std::string> SharedNames() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Shared())) names.insert(entry.path().filename().string());
    return names;
  }
  // After one case of a table: the shared folder emptied and the monitor gone.
  void EndCase() {
    fs::remove_all(Shared());
    fs::create_directories(Shared());
    LMonitorDev::Shutdown();
  }

  TempFolder folder_;
  LMonitorDev* monitor_ = nullptr;
};

TEST_F(RealTimeTasksTest, TenTasksATickAndYoungTasksWait) {
  Started(u"Vatech");
  for (int i = 0; i < 11; ++i) {
    const fs::path file = Export("P7/S1/f" + std::to_string(i) + ".dcm");
    WriteOld(file, "object " + std::to_string(i));
    Task("t" + std::to_string(10 + i), "file", file);
  }
  Task("young", "file", Export("P7/S1/f0.dcm"), true);
  monitor_->OnTimer();
  EXPECT_EQ(Count(Tasks()), 2u);
  EXPECT_EQ(Count(Shared()), 10u);
  monitor_->OnTimer();
  EXPECT_EQ(Count(Tasks()), 1u);  // the young task stays
  EXPECT_EQ(Count(Shared()), 11u);
  EXPECT_TRUE(fs::exists(Tasks() / "young.ini"));
}

TEST_F(RealTimeTasksTest, TasksNotReadyDoNotHoldTheWindow) {
  // A device clock running fast dates its files ahead: their tasks wait, listed before a ready one.
  Started(u"Vatech");
  for (int i = 0; i < 10; ++i) {
    const fs::path file = Export("P7/S1/ahead" + std::to_string(i) + ".dcm");
    WriteGrowing(file, "ahead");
    Task("a" + std::to_string(i), "file", file);
  }
  WriteOld(Export("P7/S2/ready.dcm"), "ready");
  Task("z_ready", "file", Export("P7/S2/ready.dcm"));
  monitor_->OnTimer();
  EXPECT_EQ(SharedNames(), std::set<std::string>{"S2ready.dcm"});
  EXPECT_FALSE(fs::exists(Tasks() / "z_ready.ini"));
  EXPECT_EQ(Count(Tasks()), 10u);
}

TEST_F(RealTimeTasksTest, FileTasksGoToTheVendorsConverter) {
  Started(u"Vatech");
  WriteOld(Export("P7/S1/a.dcm"), "dicom");
  WriteOld(Export("P7/S1/b.txt"), "other");
  Task("a", "file", Export("P7/S1/a.dcm"));
  Task("b", "file", Export("P7/S1/b.txt"));
  CapturingLogSink log;
  monitor_->OnTimer();
  EXPECT_TRUE(fs::exists(Shared() / "S1a.dcm"));
  EXPECT_EQ(Count(Shared()), 1u);
  EXPECT_EQ(Count(Tasks()), 0u);  // a task without a converter is deleted all the same
  EXPECT_TRUE(log.Contains(u"处理实时数据...1"));
  EXPECT_TRUE(monitor_->realTimeActive);
}

TEST_F(RealTimeTasksTest, FolderTasksWalkAsTheVendorSays) {
  if (!Shell("command -v zip >/dev/null")) GTEST_SKIP() << "zip is needed";
  struct Case {
    const char16_t* vendor;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {u"Carestream(CS Imaging 7.0)", {"S1a.dcm"}},  // the top folder only
      {u"<DICOM>", {"S1a.dcm", "deepb.dcm"}},  // the archive is not a DICOM file
      {u"Vatech", {"S1c"}},  // every file to the CT archive task, which takes the ".ct" only
      {u"PointNix", {}},
      {u"Sirona(SIDEXIS 4)", {}},
  };
  WriteOld(Export("P7/S1/a.dcm"), "a");
  WriteOld(Export("P7/S1/deep/b.dcm"), "b");
  Write(folder_.Path("content/x.dcm"), "x");
  ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" + Export("P7/S1/c.ct").string() + "' x.dcm"));
  MakeOld(Export("P7/S1/c.ct"));
  for (const Case& c : cases) {
    Started(c.vendor);
    Task("folder", "path", Export("P7/S1"));
    monitor_->OnTimer();
    EXPECT_EQ(SharedNames(), c.expected) << WideString(c.vendor).ToUtf8();
    EXPECT_EQ(Count(Tasks()), 0u);
    EndCase();
  }
}

TEST_F(RealTimeTasksTest, StopDuringAWalkKeepsTheTask) {
  Started(u"美亚");
  for (int i = 0; i < 400; ++i) WriteOld(Export("P7/S1/f" + std::to_string(1000 + i)), std::string(20000, 'x'));
  Task("folder", "path", Export("P7/S1"));
  CapturingLogSink log;
  std::thread tick([&] { monitor_->OnTimer(); });
  while (!log.Contains(u"获取实时数据...")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  monitor_->monitoring = false;
  tick.join();
  EXPECT_TRUE(log.Contains(u"实时数据处理被终止..."));
  EXPECT_TRUE(fs::exists(Tasks() / "folder.ini"));
  EXPECT_LT(Count(Shared()), 400u);
}

// A folder task's folder the clinic's user may not list: the task fails and stays, logged with the
// folder, and its files arrive once it can be read. A folder gone before its task is read holds
// nothing: that task just ends.
TEST_F(RealTimeTasksTest, AFolderThatCannotBeListedKeepsItsTaskUntilItCanBe) {
  Started(u"美亚");
  WriteOld(Export("P7/S1/a.dcm"), "a");
  ASSERT_EQ(::chmod(Export("P7/S1").c_str(), 0), 0);
  Task("folder", "path", Export("P7/S1"));
  Task("gone", "path", Export("P9/S1"));
  CapturingLogSink log;
  {
    device_test::WithoutFileRights reader;
    monitor_->OnTimer();
  }
  EXPECT_TRUE(log.Contains(u"the folder cannot be read, left for a later walk: (13)Permission denied:" +
                           folder_.Wide("export/P7/S1/")));
  EXPECT_TRUE(fs::exists(Tasks() / "folder.ini"));
  EXPECT_FALSE(fs::exists(Tasks() / "gone.ini"));
  EXPECT_FALSE(log.Contains(folder_.Wide("export/P9/S1/") + u" "));

  ASSERT_EQ(::chmod(Export("P7/S1").c_str(), 0755), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::exists(Tasks() / "folder.ini") && std::chrono::steady_clock::now() < deadline) {
    monitor_->OnTimer();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(SharedNames(), std::set<std::string>{"S1a.dcm"});
  EXPECT_FALSE(fs::exists(Tasks() / "folder.ini"));
}

TEST_F(RealTimeTasksTest, ATaskRewrittenDuringItsWalkStays) {
  Started(u"美亚");
  WriteOld(Export("P7/S1/a.dcm"), "a");
  Task("folder", "path", Export("P7/S1"));
  // The watcher sees a new file while the folder is walked and writes the folder's task again.
  LogHook hook(u"获取实时数据...", [&] {
    WriteOld(Export("P7/S1/later.dcm"), "later");
    Task("folder", "path", Export("P7/S1"));
  });
  monitor_->OnTimer();
  ASSERT_TRUE(fs::exists(Tasks() / "folder.ini"));
  // Taken by the walk or not, the file is there after the next tick, which ends the task.
  monitor_->OnTimer();
  EXPECT_EQ(SharedNames(), (std::set<std::string>{"S1a.dcm", "S1later.dcm"}));
  EXPECT_EQ(Count(Tasks()), 0u);
}

TEST_F(RealTimeTasksTest, StopWithArchivesPendingKeepsEveryTask) {
  if (!Shell("command -v zip >/dev/null")) GTEST_SKIP() << "zip is needed";
  Started(u"Vatech");
  Write(folder_.Path("content/x.dcm"), "x");
  for (const char* name : {"A", "B", "C"}) {
    const fs::path archive = Export(std::string("P7/") + name + ".ct");
    fs::create_directories(archive.parent_path());
    ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" + archive.string() + "' x.dcm"));
    MakeOld(archive);
    Task(name, "file", archive);
  }
  // Stop clears the flag first and then waits for the running tick: the tick's extraction ends.
  monitor_->monitoring = false;
  CapturingLogSink log;
  monitor_->OnTimer();
  EXPECT_TRUE(log.Contains(u"实时数据处理被终止..."));
  EXPECT_EQ(Count(Tasks()), 3u);
  monitor_->monitoring = true;
  monitor_->OnTimer();
  EXPECT_EQ(SharedNames(), (std::set<std::string>{"P7A", "P7B", "P7C"}));
  EXPECT_EQ(Count(Tasks()), 0u);
}

TEST_F(RealTimeTasksTest, ActivityEndsAfterSixtyEmptyTicks) {
  Started(u"Vatech");
  WriteOld(Export("P7/S1/a.dcm"), "a");
  Task("a", "file", Export("P7/S1/a.dcm"));
  monitor_->OnTimer();
  ASSERT_TRUE(monitor_->realTimeActive);
  // Ticks that find only young tasks (the watcher writes them anew meanwhile) neither count nor clear.
  for (int i = 0; i < 100; ++i) {
    Task("young", "file", Export("P7/S1/a.dcm"), true);
    monitor_->OnTimer();
  }
  EXPECT_TRUE(monitor_->realTimeActive);
  fs::remove(Tasks() / "young.ini");
  for (int i = 0; i < 59; ++i) monitor_->OnTimer();
  EXPECT_TRUE(monitor_->realTimeActive);
  monitor_->OnTimer();
  EXPECT_FALSE(monitor_->realTimeActive);
}

TEST_F(RealTimeTasksTest, OutsideInputIsRefused) {
  Started(u"Vatech");
  fs::create_directories(Export("P7/S1"));
  // A file still being written: its task waits until the file has been quiet long enough.
  WriteGrowing(Export("P7/S1/growing.dcm"), "part");
  Task("growing", "file", Export("P7/S1/growing.dcm"));
  // Tasks naming something outside the device folder, directly or through a link.
  Task("passwd", "file", "/etc/passwd");
  fs::create_symlink("/etc", Export("P7/S1/etc"));
  Task("linked", "file", Export("P7/S1/etc/hostname"));
  Task("outside", "path", folder_.Path("lib"));
  Task("itself", "path", folder_.Path("export"));
  CapturingLogSink log;
  monitor_->OnTimer();
  EXPECT_EQ(Count(Shared()), 0u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(Tasks())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"growing.ini"});
  int outside = 0, itself = 0;
  for (const auto& r : log.Records()) {
    if (r.level == 2 && r.text.Contains(u"outside the device folder")) ++outside;
    if (r.level == 1 && r.text.Contains(u"device folder itself")) ++itself;
  }
  EXPECT_EQ(outside, 3);
  EXPECT_EQ(itself, 1);
  EXPECT_FALSE(monitor_->realTimeActive);

  MakeOld(Export("P7/S1/growing.dcm"));
  monitor_->OnTimer();
  EXPECT_TRUE(fs::exists(Shared() / "S1growing.dcm"));
}

TEST_F(RealTimeTasksTest, FolderTasksWaitUntilNoFileOfTheWalkIsStillBeingWritten) {
  struct Case {
    const char16_t* vendor;
    bool waits;
    std::set<std::string> expected;
  };
  const Case cases[] = {
      {u"美亚", true, {"S1a.dcm", "deepb.dcm"}},
      // Only the top folder is walked: a file still growing below it does not hold the task.
      {u"Carestream(CS Imaging 7.0)", false, {"S1a.dcm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideString(c.vendor).ToUtf8());
    Started(c.vendor);
    fs::remove_all(Export("P7"));
    WriteOld(Export("P7/S1/a.dcm"), "a");
    WriteGrowing(Export("P7/S1/deep/b.dcm"), "first half");
    Task("folder", "path", Export("P7/S1"));
    monitor_->OnTimer();
    if (c.waits) {
      EXPECT_EQ(Count(Shared()), 0u);
      EXPECT_TRUE(fs::exists(Tasks() / "folder.ini"));
      Write(Export("P7/S1/deep/b.dcm"), "first half, second half");
      MakeOld(Export("P7/S1/deep/b.dcm"));
      monitor_->OnTimer();
      std::ifstream in(Shared() / "deepb.dcm");
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "first half, second half");
    }
    EXPECT_EQ(SharedNames(), c.expected);
    EXPECT_EQ(Count(Tasks()), 0u);
    EndCase();
  }
}

TEST_F(RealTimeTasksTest, WalksTakeNoFileLinkLeadingOutOfTheDeviceFolder) {
  Started(u"美亚");
  WriteOld(Export("P7/S1/a.dcm"), "a");
  fs::create_symlink("/etc/hostname", Export("P7/S1/host.dcm"));
  fs::create_symlink(Export("P7/S1/a.dcm"), Export("P7/S1/inside.dcm"));
  Task("folder", "path", Export("P7/S1"));
  monitor_->OnTimer();
  EXPECT_EQ(SharedNames(), (std::set<std::string>{"S1a.dcm", "S1inside.dcm"}));
}

TEST_F(RealTimeTasksTest, WalksDoNotEnterLinkedFolders) {
  Started(u"美亚");
  WriteOld(Export("P7/S1/a.dcm"), "a");
  fs::create_directory_symlink(Export("P7"), Export("P7/S1/loop"));
  Task("folder", "path", Export("P7"));
  monitor_->OnTimer();
  EXPECT_EQ(Count(Shared()), 1u);
  EXPECT_EQ(Count(Tasks()), 0u);
}

// Every file below folder dated an hour back: written long ago, as far as the settle rule goes.
void MakeTreeOld(const fs::path& folder) {
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) MakeOld(it->path());
}

// A conversion that fails on the shared folder (a full disk, a read-only share, a file where the
// folder belongs) keeps its task, which is tried again until the fault is gone and everything
// arrives, or until its file is deleted. Every vendor's kind of output is met: an extracted
// archive, a copy, a Kavo volume's slices, a 2D image, a Sirona volume's slices.
TEST_F(RealTimeTasksTest, AFailedTaskIsTriedAgainUntilItsFileIsImportedOrGone) {
  if (!Shell("command -v zip >/dev/null")) GTEST_SKIP() << "zip is needed";
  const bool python = Shell("/usr/bin/python3 -c 'import PIL, numpy, pydicom' 2>/dev/null");
  const std::string scripts = TEST_SOURCE_DIR "/tests/DeviceMonitor/";
  std::unique_ptr<SmallDisk> disk;
  // A copy into the shared folder fails while a file stands where the folder belongs.
  const auto blockShared = [this] {
    fs::remove_all(Shared());
    Write(Shared(), "not a folder");
  };
  const auto unblockShared = [this] {
    fs::remove(Shared());
    fs::create_directories(Shared());
  };
  const LArchiveLimits defaults;
  const auto archiveDiskFull = [&defaults] {
    SetArchiveLimits({defaults.maxEntries, defaults.maxBytes, defaults.maxRatio, UINT64_MAX});
  };
  const auto spaceBack = [&defaults] { SetArchiveLimits(defaults); };
  // The shared folder on a small disk of its own, filled up or made read-only.
  const auto diskFull = [&] { disk->Fill(); };
  const auto diskFreed = [&] { disk->Free(); };
  const auto readOnly = [&] { disk->ReadOnly(true); };
  const auto writable = [&] { disk->ReadOnly(false); };
  const auto zipArchive = [this](const fs::path& source) {
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" + source.string() + "' x.dcm"));
  };
  const auto object = [](const fs::path& source) { Write(source, "object"); };
  const auto kavoVolume = [&](const fs::path& source) {
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(Shell("cd '" + scripts + "' && /usr/bin/python3 volume_sources.py make enhanced '" + source.string() +
                      "' 100 8 8 'imagetype=ORIGINAL\\\\PRIMARY\\\\VOLUME\\\\ADDITION'"));
  };
  // A GENORAY panoramic image beside its study file (source: the image).
  const auto genorayImage = [&](const fs::path& source) {
    Write(source.parent_path().parent_path() / "DbStudyInfo.inf", "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=A\r\nIDX_STUDY=7\r\n");
    fs::create_directories(source.parent_path());
    ASSERT_TRUE(Shell("/usr/bin/python3 '" + scripts + "converter_images.py' make '" + source.string() + ":600x300:grey'"));
  };
  // A Sirona CT volume of four slices (source: its parameter file).
  const auto sironaVolume = [&](const fs::path& source) {
    const fs::path exam = source.parent_path().parent_path();
    Write(exam / "EXAM1.xml", "<Exams><EXAM><PATIENT externalid=\"123\" lastname=\"Li\" firstname=\"San\"/></EXAM></Exams>");
    Write(exam / "DataContainer.xml", "<DataContainer><Type>CT</Type><DateCreated>2019-05-21T10:22:33.5</DateCreated></DataContainer>");
    Write(source, "<?xml version=\"1.0\"?><Volume><LibParams><TimeStamp>20190521102233</TimeStamp><VolSizeX>64</VolSizeX>"
                  "<VolSizeY>48</VolSizeY><VolSizeZ>4</VolSizeZ><VoxelSizeX>0.125</VoxelSizeX><VoxelSizeY>0.25</VoxelSizeY>"
                  "<VoxelSizeZ>0.3</VoxelSizeZ><CenterX>10.5</CenterX><CenterY>-3.25</CenterY><CenterZ>12.5</CenterZ>"
                  "<RescaleSlope>1</RescaleSlope><RescaleIntercept>0</RescaleIntercept><BitsStored>12</BitsStored>"
                  "<BitsAllocated>16</BitsAllocated></LibParams></Volume>");
    ASSERT_TRUE(Shell("/usr/bin/python3 '" + scripts + "converter_images.py' slices '" + source.parent_path().string() +
                      "' 4 64 48"));
  };
  enum class Needs { kNothing, kPython, kMount, kPythonAndMount };
  struct Case {
    const char* name;
    const char16_t* vendor;
    const char* key;      // "file" or "path"
    const char* target;   // below the export folder
    const char* source;   // the file whose conversion fails
    std::function<void(const fs::path&)> make;
    Needs needs;
    std::function<void()> block;
    std::function<void()> lift;
    const char16_t* failure;  // in the converter's record of a failed try, once per try
    bool sourceDeleted;       // instead of lifting the fault: the task ends unconverted
    size_t files;             // files that arrive in the shared folder
    std::set<std::string> names;  // their names, where known
  };
  const Case cases[] = {
      {"archive, disk full", u"Vatech", "file", "P7/A.ct", "P7/A.ct", zipArchive, Needs::kNothing, archiveDiskFull,
       spaceBack, u"too full", false, 1, {"P7A"}},
      {"copy, shared folder blocked", u"Vatech", "file", "P7/S1/a.dcm", "P7/S1/a.dcm", object, Needs::kNothing,
       blockShared, unblockShared, u"TaskDCM", false, 1, {"S1a.dcm"}},
      {"folder walk, shared folder blocked", u"美亚", "path", "P7/S1", "P7/S1/a.dcm", object, Needs::kNothing,
       blockShared, unblockShared, u"TaskDCM", false, 1, {"S1a.dcm"}},
      {"copy, file deleted", u"Vatech", "file", "P7/S1/a.dcm", "P7/S1/a.dcm", object, Needs::kNothing, blockShared,
       unblockShared, u"TaskDCM", true, 0, {}},
      {"copy, shared folder full", u"Vatech", "file", "P7/S1/a.dcm", "P7/S1/a.dcm", object, Needs::kMount, diskFull,
       diskFreed, u"TaskDCM", false, 1, {"S1a.dcm"}},
      {"Kavo volume, shared folder full", u"Kavo(Instrumentarium)", "path", "P7/sub", "P7/sub/I0000001", kavoVolume,
       Needs::kPythonAndMount, diskFull, diskFreed, u"slices written", false, 100, {}},
      {"Kavo volume, shared folder read-only", u"Kavo(Instrumentarium)", "path", "P7/sub", "P7/sub/I0000001",
       kavoVolume, Needs::kPythonAndMount, readOnly, writable, u"slices written", false, 100, {}},
      {"Kavo volume, shared folder blocked", u"Kavo(Instrumentarium)", "path", "P7/sub", "P7/sub/I0000001",
       kavoVolume, Needs::kPython, blockShared, unblockShared, u"slices written", false, 100, {}},
      {"2D image, shared folder full", u"GENORAY CO.LTD", "file", "P7/S1/PANORAMA/pano.jpg",
       "P7/S1/PANORAMA/pano.jpg", genorayImage, Needs::kPythonAndMount, diskFull, diskFreed, u"Failed to write", false,
       1, {}},
      {"2D image, shared folder read-only", u"GENORAY CO.LTD", "file", "P7/S1/PANORAMA/pano.jpg",
       "P7/S1/PANORAMA/pano.jpg", genorayImage, Needs::kPythonAndMount, readOnly, writable, u"Failed to write", false,
       1, {}},
      {"Sirona volume, shared folder full", u"Sirona(SIDEXIS XG 2.56)", "path", "P7", "P7/E1/VOL/EXAM1_VOL_7.xml",
       sironaVolume, Needs::kPythonAndMount, diskFull, diskFreed, u"not written", false, 4, {}},
      {"Sirona volume, shared folder read-only", u"Sirona(SIDEXIS XG 2.56)", "path", "P7",
       "P7/E1/VOL/EXAM1_VOL_7.xml", sironaVolume, Needs::kPythonAndMount, readOnly, writable, u"not written", false, 4,
       {}},
  };
  Write(folder_.Path("content/x.dcm"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool needsPython = c.needs == Needs::kPython || c.needs == Needs::kPythonAndMount;
    const bool needsMount = c.needs == Needs::kMount || c.needs == Needs::kPythonAndMount;
    if (needsPython && !python) {
      std::printf("skipped (python3 with Pillow, numpy and pydicom is needed): %s\n", c.name);
      continue;
    }
    Started(c.vendor);
    if (needsMount) {
      disk = std::make_unique<SmallDisk>(Shared());
      if (!disk->Mounted()) {
        std::printf("skipped (mounting a small disk needs root): %s\n", c.name);
        disk.reset();
        EndCase();
        continue;
      }
    }
    fs::remove_all(Export("P7"));
    const fs::path source = Export(c.source);
    c.make(source);
    MakeTreeOld(Export("P7"));
    c.block();
    Task("task", c.key, Export(c.target));
    CapturingLogSink log;
    monitor_->OnTimer();
    EXPECT_TRUE(fs::exists(Tasks() / "task.ini"));
    EXPECT_TRUE(log.Contains(c.failure));
    EXPECT_TRUE(log.Contains(u"tried again"));

    if (c.sourceDeleted)
      fs::remove(source);
    else
      c.lift();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(Tasks() / "task.ini") && std::chrono::steady_clock::now() < deadline) {
      monitor_->OnTimer();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(fs::exists(Tasks() / "task.ini"));
    if (c.sourceDeleted) c.lift();
    std::set<std::string> arrived = SharedNames();
    arrived.erase(SmallDisk::kBallast);
    if (!c.names.empty()) {
      EXPECT_EQ(arrived, c.names);
    }
    EXPECT_EQ(arrived.size(), c.names.empty() ? c.files : c.names.size());
    EXPECT_EQ(Count(Shared()), c.files);
    EXPECT_EQ(monitor_->realTimeCount.load(), c.files == 0 ? 0 : 1);
    // One record of the failure and one of the retry per failed try, however many ticks passed.
    EXPECT_EQ(RecordsWith(log, c.failure), RecordsWith(log, u"tried again") + (c.sourceDeleted ? 1 : 0));
    spaceBack();
    disk.reset();
    EndCase();
  }
}

// The most tries a task failing throughout may take within elapsed: the first, then one after each
// pause (base 5 s, ceiling 5 min, time-scaled) that has run out.
int MostTriesWithin(std::chrono::steady_clock::duration elapsed) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  int tries = 1;
  for (int64_t waited = 0; (waited += ScaledMs(GrowingPauseMs(5000, 5 * 60 * 1000, tries - 1))) <= ms;) ++tries;
  return tries;
}

// A side file a 2D image's converter needs cannot be read (no right to read it on a share, a FIFO,
// a link to /dev/zero): the image's task fails, is logged once per try and waits out its growing
// pause, while another study's image arrives; once the file is readable, the image arrives too.
TEST_F(RealTimeTasksTest, AnUnreadableSideFileFailsItsOwnTaskAlone) {
  if (!Shell("/usr/bin/python3 -c 'import PIL, numpy' 2>/dev/null")) GTEST_SKIP() << "python3 with Pillow and numpy is needed";
  const fs::path picture = folder_.Path("content/pano.jpg");
  fs::create_directories(picture.parent_path());
  ASSERT_TRUE(Shell("/usr/bin/python3 '" TEST_SOURCE_DIR "/tests/DeviceMonitor/converter_images.py' make '" +
                    picture.string() + ":600x300:grey'"));
  const std::string ruler = "<Ruler><Resolution PixelSizeX=\"0.1\" PixelSizeY=\"0.1\"/></Ruler>";
  const std::string pointNixStudy =
      "<ImageInfo><Patient Name=\"A\" Chart=\"{id}\"/><Images><PANO><Image FileName=\"pano.jpg\"/></PANO></Images></ImageInfo>";
  const std::string genorayStudy = "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=A\r\nIDX_STUDY={id}\r\n";
  // The bytes of a side file of the study numbered id: each study's image its own object.
  const auto ofStudy = [](std::string bytes, const std::string& id) {
    if (const size_t at = bytes.find("{id}"); at != std::string::npos) bytes.replace(at, 4, id);
    return bytes;
  };
  struct Case {
    const char* name;
    const char16_t* vendor;
    const char* image;  // below a study folder
    std::vector<std::pair<std::string, std::string>> sideFiles;  // the first is made unreadable; "{id}": the study's
  };
  const Case cases[] = {
      {"PointNix study file", u"PointNix", "pano.jpg", {{"ImageInfo.xml", pointNixStudy}, {"pano.cix", ruler}}},
      {"PointNix ruler", u"PointNix", "pano.jpg", {{"pano.cix", ruler}, {"ImageInfo.xml", pointNixStudy}}},
      {"GENORAY study file", u"GENORAY CO.LTD", "S1/PANORAMA/pano.jpg", {{"S1/DbStudyInfo.inf", genorayStudy}}},
  };
  for (const Case& c : cases) {
    for (const device_test::Unreadable kind :
         {device_test::Unreadable::kNoPermission, device_test::Unreadable::kFifo, device_test::Unreadable::kDeviceLink}) {
      SCOPED_TRACE(std::string(c.name) + ", " + device_test::NameOf(kind));
      Started(c.vendor);
      for (const std::string study : {"P7", "P8"}) {
        fs::remove_all(Export(study));
        for (const auto& [name, bytes] : c.sideFiles) Write(Export(study) / name, ofStudy(bytes, study));
        fs::create_directories((Export(study) / c.image).parent_path());
        fs::copy_file(picture, Export(study) / c.image);
        MakeTreeOld(Export(study));
      }
      const fs::path bad = Export("P7") / c.sideFiles[0].first;
      ASSERT_TRUE(device_test::MakeUnreadable(bad, kind));
      // Listed first: a failure that ended the tick would keep the other study's task waiting.
      Task("a", "file", Export("P7") / c.image);
      Task("b", "file", Export("P8") / c.image);
      CapturingLogSink log;
      const auto start = std::chrono::steady_clock::now();
      {
        device_test::WithoutFileRights reader;
        if (kind == device_test::Unreadable::kNoPermission && std::ifstream(bad).is_open()) {
          std::printf("skipped (the rights to read past permissions stay): %s\n", c.name);
          EndCase();
          continue;
        }
        const auto deadline = start + std::chrono::seconds(20);
        while ((fs::exists(Tasks() / "b.ini") || !log.Contains(u"tried again")) && std::chrono::steady_clock::now() < deadline) {
          monitor_->OnTimer();
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
      const auto elapsed = std::chrono::steady_clock::now() - start;
      EXPECT_FALSE(fs::exists(Tasks() / "b.ini"));
      EXPECT_EQ(Count(Shared()), 1u);  // the other study's image
      EXPECT_TRUE(fs::exists(Tasks() / "a.ini"));
      // One record of the fault and one of the retry per try, and no more tries than the pauses allow.
      const size_t tries = RecordsWith(log, u"tried again");
      size_t faults = 0;
      for (const auto& record : log.Records()) faults += record.level >= 2 ? 1 : 0;
      EXPECT_GE(tries, 1u);
      EXPECT_EQ(faults, tries);
      EXPECT_LE(tries, static_cast<size_t>(MostTriesWithin(elapsed)));

      device_test::MakeReadable(bad, ofStudy(c.sideFiles[0].second, "P7"));
      MakeOld(bad);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (fs::exists(Tasks() / "a.ini") && std::chrono::steady_clock::now() < deadline) {
        monitor_->OnTimer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_FALSE(fs::exists(Tasks() / "a.ini"));
      EXPECT_EQ(Count(Shared()), 2u);
      EndCase();
    }
  }
}

// A stored archive of one entry whose bytes were changed after packing: its checksum does not match.
void MakeDamagedArchive(const fs::path& content, const fs::path& archive) {
  Write(content / "b.dcm", std::string(5000, 'B'));
  fs::create_directories(archive.parent_path());
  ASSERT_TRUE(Shell("cd '" + content.string() + "' && zip -q0 '" + archive.string() + "' b.dcm"));
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); "
                    "i=d.index(b'B'*5000); d[i+2500]=ord('C'); open(p,'wb').write(d)\" '" + archive.string() + "'"));
}

// A damaged archive is no write failure: another try reads the same bytes. It is refused once (a
// record and a refused row), its task ends and the archive is not read again, however many ticks
// pass; written anew by the device software (the watcher writes its task again), it is extracted.
TEST_F(RealTimeTasksTest, ADamagedArchiveIsRefusedOnceAndTakenAgainOnceItChanges) {
  if (!Shell("command -v zip >/dev/null")) GTEST_SKIP() << "zip is needed";
  struct Case {
    const char* name;
    const char16_t* vendor;
    const char* key;
    const char* target;
    const char* archive;
    const char* extracted;  // the folder the whole archive arrives in
  };
  const Case cases[] = {
      {"Vatech file task", u"Vatech", "file", "P7/A.ct", "P7/A.ct", "P7A"},
      {"Vatech folder task", u"Vatech", "path", "P7", "P7/A.ct", "P7A"},
      {"PointNix file task", u"PointNix", "file", "P7/SLC.ZIP", "P7/SLC.ZIP", "P7"},
  };
  std::vector<LRefusedDeviceFile> refused;
  LMonitorDev::SetRefusalSink(this, [&refused](const LRefusedDeviceFile& file) { refused.push_back(file); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    refused.clear();
    Started(c.vendor);
    fs::remove_all(Export("P7"));
    const fs::path archive = Export(c.archive);
    MakeDamagedArchive(folder_.Path("content"), archive);
    MakeOld(archive);
    Task("task", c.key, Export(c.target));
    CapturingLogSink log;
    for (int tick = 0; tick < 20; ++tick) monitor_->OnTimer();
    EXPECT_FALSE(fs::exists(Tasks() / "task.ini"));
    EXPECT_EQ(RecordsWith(log, u"the archive is damaged at: b.dcm"), 1u);
    EXPECT_EQ(RecordsWith(log, u"not extracted again until it changes"), 1u);
    EXPECT_EQ(RecordsWith(log, u"tried again"), 0u);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].path, device_test::Wide(archive));
    EXPECT_EQ(refused[0].folderName, u"P7");
    EXPECT_EQ(Count(Shared()), 0u);
    EXPECT_EQ(monitor_->realTimeCount.load(), 0);

    // Repaired: a whole archive under the same name, and its task written again.
    fs::remove(archive);
    Write(folder_.Path("content/x.dcm"), "x");
    ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" + archive.string() + "' x.dcm"));
    MakeOld(archive);
    Task("task", c.key, Export(c.target));
    monitor_->OnTimer();
    EXPECT_FALSE(fs::exists(Tasks() / "task.ini"));
    EXPECT_TRUE(fs::exists(Shared() / c.extracted / "x.dcm"));
    EXPECT_EQ(refused.size(), 1u);
    EndCase();
  }
  LMonitorDev::ClearRefusalSink(this);
}

// A task that failed waits out a pause that grows with each failure; the watcher writing it anew
// (the file changed: it may be the repair) ends the pause at once.
TEST_F(RealTimeTasksTest, ATaskWrittenAnewDoesNotWaitOutThePauseOfItsFailures) {
  if (!Shell("command -v zip >/dev/null")) GTEST_SKIP() << "zip is needed";
  Started(u"Vatech");
  Write(folder_.Path("content/x.dcm"), "x");
  fs::create_directories(Export("P7"));
  ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" + Export("P7/A.ct").string() + "' x.dcm"));
  MakeOld(Export("P7/A.ct"));
  const LArchiveLimits defaults;
  SetArchiveLimits({defaults.maxEntries, defaults.maxBytes, defaults.maxRatio, UINT64_MAX});
  Task("task", "file", Export("P7/A.ct"));
  // Failed until the pause has reached its ceiling (five minutes, time-scaled).
  const WideString ceiling = u"tried again in " + WideString(ScaledMs(5 * 60 * 1000)) + u" ms";
  {
    CapturingLogSink log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.Contains(ceiling) && std::chrono::steady_clock::now() < deadline) {
      monitor_->OnTimer();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(log.Contains(ceiling));
  }
  SetArchiveLimits(defaults);
  Task("task", "file", Export("P7/A.ct"));
  monitor_->OnTimer();
  EXPECT_FALSE(fs::exists(Tasks() / "task.ini"));
  EXPECT_TRUE(fs::exists(Shared() / "P7A/x.dcm"));
}

// A device clock running fast dates its files ahead: as in the history walk, a file that stayed the
// same over one settle span is whole, and its task is taken then, not once its date has come.
TEST_F(RealTimeTasksTest, FilesDatedAheadAreTakenOnceTheyStayedTheSameOverTheSettleSpan) {
  struct Case {
    const char* name;
    const char16_t* vendor;
    const char* key;
    const char* target;
  };
  const Case cases[] = {
      {"file task", u"Vatech", "file", "P7/S1/a.dcm"},
      {"folder task", u"美亚", "path", "P7/S1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started(c.vendor);
    fs::remove_all(Export("P7"));
    WriteGrowing(Export("P7/S1/a.dcm"), "ahead");  // an hour ahead
    Task("task", c.key, Export(c.target));
    monitor_->OnTimer();
    EXPECT_TRUE(fs::exists(Tasks() / "task.ini")) << "first seen: it may still grow";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(Tasks() / "task.ini") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      monitor_->OnTimer();
    }
    EXPECT_FALSE(fs::exists(Tasks() / "task.ini"));
    EXPECT_EQ(SharedNames(), std::set<std::string>{"S1a.dcm"});
    EndCase();
  }
}

// A task dated ahead of the clock (the clock set back since the watcher wrote it): judged as files
// dated ahead are, it is taken once it stayed the same over one settle span, not once its date has
// come. Its own file may be dated ahead too, or not.
TEST_F(RealTimeTasksTest, ATaskDatedAheadIsTakenOnceItStayedTheSameOverTheSettleSpan) {
  for (const bool fileAhead : {true, false}) {
    SCOPED_TRACE(fileAhead ? "its file dated ahead too" : "its file dated now");
    Started(u"Vatech");
    fs::remove_all(Export("P7"));
    WriteOld(Export("P7/S1/a.dcm"), "a");
    TaskFileReadCounter reads(Tasks(), "task.ini");
    Task("task", "file", Export("P7/S1/a.dcm"), true);  // a day ahead, its file too
    if (!fileAhead) fs::last_write_time(Tasks() / "task.ini", fs::file_time_type::clock::now());
    reads.Opens();
    monitor_->OnTimer();
    int total = reads.Opens();
    if (fileAhead) {
      EXPECT_TRUE(fs::exists(Tasks() / "task.ini")) << "first seen: it may still be rewritten";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(Tasks() / "task.ini") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      monitor_->OnTimer();
      total += reads.Opens();
    }
    EXPECT_FALSE(fs::exists(Tasks() / "task.ini"));
    // Read when found not ready, then not while it waits, and afresh once it has become ready.
    if (fileAhead) {
      EXPECT_EQ(total, 2);
    }
    EXPECT_EQ(SharedNames(), std::set<std::string>{"S1a.dcm"});
    EndCase();
  }
}

TEST_F(RealTimeTasksTest, ATaskNotReadyIsReadAgainOnlyOnceItsFileChanged) {
  struct Case {
    const char* name;
    const char16_t* vendor;
    const char* key;
    const char* target;
  };
  const Case cases[] = {
      {"file still written", u"Vatech", "file", "P7/S1/growing.dcm"},
      {"tree still written", u"美亚", "path", "P7/S1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started(c.vendor);
    fs::remove_all(Export("P7"));
    WriteOld(Export("P7/S1/a.dcm"), "a");
    // The device software keeps writing it between the ticks.
    std::string written = "part";
    const auto grow = [&] {
      written += "+";
      WriteGrowing(Export("P7/S1/growing.dcm"), written);
    };
    grow();
    TaskFileReadCounter reads(Tasks(), "task.ini");
    Task("task", c.key, Export(c.target));
    reads.Opens();
    int total = 0;
    for (int tick = 0; tick < 4; ++tick) {
      grow();
      monitor_->OnTimer();
      total += reads.Opens();
    }
    EXPECT_EQ(total, 1);
    // The watcher writes the task again: it is read again, once.
    Task("task", c.key, Export(c.target));
    reads.Opens();
    for (int tick = 0; tick < 3; ++tick) {
      grow();
      monitor_->OnTimer();
      total += reads.Opens();
    }
    EXPECT_EQ(total, 2);
    EXPECT_TRUE(fs::exists(Tasks() / "task.ini"));
    EXPECT_EQ(Count(Shared()), 0u);
    EndCase();
  }
}

}  // namespace
