// The device monitor's real-time ticks over task files written by the test, as the watcher writes
// them. The monitor is started for its settings and then stopped, so that only the test's calls
// of OnTimer run; the process's time scale shortens the 15-second settle time.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "ArchiveExtract.h"
#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/IniFileConfig.h"
#include "TempFolder.h"
#include "TestFiles.h"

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
  // The watcher renames each new version over the last.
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
  fs::remove(Shared() / "S1later.dcm");  // taken by the walk or not: the next tick brings it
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
  // Ticks that find only young tasks neither count nor clear.
  Task("young", "file", Export("P7/S1/a.dcm"), true);
  for (int i = 0; i < 100; ++i) monitor_->OnTimer();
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

TEST_F(RealTimeTasksTest, AFailedTaskIsTriedAgainUntilItsFileIsImportedOrGone) {
  if (!Shell("command -v zip >/dev/null")) GTEST_SKIP() << "zip is needed";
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
  const auto diskFull = [&defaults] {
    SetArchiveLimits({defaults.maxEntries, defaults.maxBytes, defaults.maxRatio, UINT64_MAX});
  };
  const auto spaceBack = [&defaults] { SetArchiveLimits(defaults); };
  struct Case {
    const char* name;
    const char16_t* vendor;
    const char* key;      // "file" or "path"
    const char* target;   // below the export folder
    const char* source;   // the file whose conversion fails
    std::function<void()> block;
    std::function<void()> lift;
    const char16_t* failure;  // in the converter's record of a failed try
    bool sourceDeleted;       // instead of lifting the fault: the task ends unconverted
    std::set<std::string> imported;
  };
  const Case cases[] = {
      {"archive, disk full", u"Vatech", "file", "P7/A.ct", "P7/A.ct", diskFull, spaceBack, u"too full", false, {"P7A"}},
      {"copy, shared folder blocked", u"Vatech", "file", "P7/S1/a.dcm", "P7/S1/a.dcm", blockShared, unblockShared,
       u"TaskDCM", false, {"S1a.dcm"}},
      {"folder walk, shared folder blocked", u"美亚", "path", "P7/S1", "P7/S1/a.dcm", blockShared, unblockShared,
       u"TaskDCM", false, {"S1a.dcm"}},
      {"copy, file deleted", u"Vatech", "file", "P7/S1/a.dcm", "P7/S1/a.dcm", blockShared, unblockShared, u"TaskDCM",
       true, {}},
  };
  Write(folder_.Path("content/x.dcm"), "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started(c.vendor);
    fs::remove_all(Export("P7"));
    const fs::path source = Export(c.source);
    if (source.extension() == ".ct") {
      fs::create_directories(source.parent_path());
      ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" + source.string() + "' x.dcm"));
      MakeOld(source);
    } else {
      WriteOld(source, "object");
    }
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
    EXPECT_EQ(SharedNames(), c.imported);
    EXPECT_EQ(Count(Shared()), c.imported.size());
    EXPECT_EQ(monitor_->realTimeCount.load(), static_cast<int32_t>(c.imported.size()));
    // One record of the failure and one of the retry per failed try, however many ticks passed.
    EXPECT_EQ(RecordsWith(log, c.failure), RecordsWith(log, u"tried again") + (c.sourceDeleted ? 1 : 0));
    spaceBack();
    EndCase();
  }
}

TEST_F(RealTimeTasksTest, ATaskNotReadyIsReadAgainOnlyOnceItsFileChanged) {
  struct Case {
    const char* name;
    const char16_t* vendor;
    const char* key;
    const char* target;
    bool youngTask;
  };
  const Case cases[] = {
      {"task itself young", u"Vatech", "file", "P7/S1/a.dcm", true},
      {"file still written", u"Vatech", "file", "P7/S1/growing.dcm", false},
      {"tree still written", u"美亚", "path", "P7/S1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started(c.vendor);
    fs::remove_all(Export("P7"));
    WriteOld(Export("P7/S1/a.dcm"), "a");
    WriteGrowing(Export("P7/S1/growing.dcm"), "part");
    TaskFileReadCounter reads(Tasks(), "task.ini");
    Task("task", c.key, Export(c.target), c.youngTask);
    reads.Opens();
    int total = 0;
    for (int tick = 0; tick < 4; ++tick) {
      monitor_->OnTimer();
      total += reads.Opens();
    }
    EXPECT_EQ(total, 1);
    // The watcher writes the task again: it is read again, once.
    Task("task", c.key, Export(c.target), c.youngTask);
    reads.Opens();
    for (int tick = 0; tick < 3; ++tick) {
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
