#include "Strandel/MonitorDev.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CapturingLogSink.h"
#include "SysUtils/GrowingPause.h"
#include "SysUtils/TimeScale.h"
#include "TempFolder.h"
#include "UploadWait.h"
#include "VendorTable.h"
#include "TestFiles.h"

extern char** environ;

namespace {

using device_test::Wide;

namespace fs = std::filesystem;

// Waits of the monitor run 500 times faster in this binary.
const bool kScaled = [] { return ::setenv("STRANDEL_TIME_SCALE", "500", 1) == 0; }();

std::vector<std::string> CommandLine(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

bool Running(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool Exists(uint32_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// A library folder with Faldmere, an export folder and a shared folder, and a lock folder of its own.
class MonitorDevTest : public ::testing::Test {
 protected:
  MonitorDevTest() {
    ::setenv("XDG_RUNTIME_DIR", folder_.Path("run").c_str(), 1);
    fs::create_directories(folder_.Path("run"));
    fs::permissions(folder_.Path("run"), fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(folder_.Path("lib"));
    fs::create_directories(folder_.Path("export/P1"));
    fs::create_directories(folder_.Path("shared"));
    fs::copy_file(FALDMERE_PROGRAM, folder_.Path("lib/Faldmere"));
    // The watcher watches the export folder, as the host's settings tell it.
    fs::create_directories(folder_.Path("lib/Settings"));
    std::ofstream(folder_.Path("lib/Settings/Orvanta_Carvelin.json"))
        << "{\"ListenDevice_Path\": \"" << folder_.Path("export").string() << "\", \"ListenDevice_Mode\": \"File\"}";
    LMonitorDev::SetLibraryFolder(folder_.Wide("lib"));
  }
  ~MonitorDevTest() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
    for (pid_t pid : extra_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t Spawn(const fs::path& program, std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string path = program.string();
    argv.push_back(path.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    extra_.push_back(pid);
    for (int i = 0; i < 200 && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe") != program; ++i) ::usleep(5000);
    return pid;
  }

  TempFolder folder_;
  std::vector<pid_t> extra_;
};

TEST_F(MonitorDevTest, StartRefusesAsTheChecksSay) {
  ASSERT_TRUE(kScaled);
  std::ofstream(folder_.Path("export/file.dcm")) << "x";
  fs::create_directories(folder_.Path("shared/inner"));
  const WideString exportDir = folder_.Wide("export"), shared = folder_.Wide("shared");
  struct Case {
    const char* title;
    WideString device, sharedPath, vendor, error;
  };
  const Case cases[] = {
      {"empty device path", u"", shared, u"Vatech", u"设备存储目录不能为空！"},
      {"missing device path", folder_.Wide("nothing"), shared, u"Vatech", u"设备存储目录不存在:" + folder_.Wide("nothing")},
      {"device path is a file", folder_.Wide("export/file.dcm"), shared, u"Vatech",
       u"设备存储目录不存在:" + folder_.Wide("export/file.dcm")},
      {"empty shared path", exportDir, u"", u"Vatech", u"共享目录不能为空！"},
      {"equal paths", exportDir, exportDir, u"Vatech", u"设备存储目录、共享目录不能为相同目录！"},
      {"paths differing by a separator", exportDir, exportDir + u"/", u"Vatech", u"设备存储目录、共享目录不能为相同目录！"},
      {"shared inside the device folder", exportDir, exportDir + u"/P1", u"Vatech", u"设备存储目录、共享目录不能为相同目录！"},
      {"device inside the shared folder", folder_.Wide("shared/inner"), shared, u"Vatech",
       u"设备存储目录、共享目录不能为相同目录！"},
      {"missing shared folder", exportDir, folder_.Wide("none"), u"Vatech", u"共享目录不存在:" + folder_.Wide("none")},
      {"no vendor", exportDir, shared, u"<无>", u"未选择设备商!"},
  };
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  for (const Case& c : cases) {
    CapturingLogSink log;
    EXPECT_FALSE(monitor->Start(c.device, c.sharedPath, c.vendor, false)) << c.title;
    EXPECT_EQ(monitor->ErrorText(), c.error) << c.title;
    EXPECT_TRUE(log.Contains(c.error)) << c.title;
    EXPECT_FALSE(monitor->HasTimer()) << c.title;
  }
  fs::remove(folder_.Path("lib/Faldmere"));
  EXPECT_FALSE(monitor->Start(exportDir, shared, u"Vatech", false));
  EXPECT_EQ(monitor->ErrorText(), u"设备监听程序不存在:" + folder_.Wide("lib") + u"/Faldmere");
  EXPECT_FALSE(monitor->HasTimer());
  EXPECT_EQ(monitor->WatcherProcessId(), 0u);
}

// The time a watcher was told to report what changed since (its --missed-since), waited for.
std::optional<std::chrono::system_clock::time_point> MissedSince(uint32_t pid) {
  std::vector<std::string> command;
  for (int i = 0; i < 400 && (command = CommandLine(pid)).size() != 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (command.size() != 4 || command.back().rfind("--missed-since=", 0) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point{std::chrono::milliseconds(std::stoll(command.back().substr(15)))};
}

// Milliseconds since the epoch, as marks and --missed-since carry a time (and failures print it).
int64_t Ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

std::string MarkText(uint32_t pid, std::chrono::system_clock::time_point at) {
  return std::to_string(pid) + " " + std::to_string(Ms(at)) + "\n";
}

// A watcher of this run or an earlier one that ended owing tasks left its mark: the next Start's
// watcher reports what changed since then. A mark ahead of the clock (set back since) makes it look
// back as far again from now, never less far. Without a mark it can read, it looks back to where the
// last watcher started (started.mark) when that one did not end cleanly (it would have taken both
// files away), otherwise to the Start.
TEST_F(MonitorDevTest, AStartLooksBackToTheMarkAWatcherLeftOwingTasks) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  const auto now = std::chrono::time_point_cast<milliseconds>(system_clock::now());
  const auto ms = [](system_clock::time_point at) { return std::to_string(Ms(at)) + "\n"; };
  struct Case {
    const char* title;
    std::optional<std::string> mark;     // none: no file
    std::optional<std::string> started;  // the started.mark a watcher that did not end cleanly left
    std::optional<system_clock::time_point> since;  // none: from the last Stop (or the first Start)
    bool mirrored = false;                          // since is as far before the Start as the mark lies after it
  };
  const Case cases[] = {
      {"an hour ago", MarkText(4321, now - std::chrono::hours(1)), std::nullopt, now - std::chrono::hours(1)},
      {"a day ahead", MarkText(4321, now + std::chrono::hours(24)), std::nullopt, now + std::chrono::hours(24), true},
      {"unreadable", "4321 soon\n", std::nullopt, std::nullopt},
      {"empty, after a watcher that did not end cleanly", "", ms(now - std::chrono::hours(2)), now - std::chrono::hours(2)},
      {"gone, after a watcher that did not end cleanly", std::nullopt, ms(now - std::chrono::hours(2)),
       now - std::chrono::hours(2)},
      {"an hour ago, after a watcher that did not end cleanly", MarkText(4321, now - std::chrono::hours(1)),
       ms(now - std::chrono::hours(2)), now - std::chrono::hours(1)},
  };
  fs::create_directories(folder_.Path("lib/tempfile/task"));
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  auto notBefore = std::chrono::time_point_cast<milliseconds>(system_clock::now());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(folder_.Path("lib/tempfile/task/reported.mark"));
    fs::remove(folder_.Path("lib/tempfile/task/started.mark"));
    if (c.mark) std::ofstream(folder_.Path("lib/tempfile/task/reported.mark")) << *c.mark;
    if (c.started) std::ofstream(folder_.Path("lib/tempfile/task/started.mark")) << *c.started;
    const auto before = std::chrono::time_point_cast<milliseconds>(system_clock::now());
    ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
    const auto after = system_clock::now();
    const auto since = MissedSince(monitor->WatcherProcessId());
    ASSERT_TRUE(since);
    if (c.mirrored) {
      EXPECT_GE(Ms(*since), Ms(before - (*c.since - before)) - 1);
      EXPECT_LE(Ms(*since), Ms(after - (*c.since - after)));
    } else if (c.since) {
      EXPECT_EQ(Ms(*since), Ms(*c.since));
    } else {
      EXPECT_GE(Ms(*since), Ms(notBefore));
      EXPECT_LE(Ms(*since), Ms(after));
    }
    notBefore = std::chrono::time_point_cast<milliseconds>(system_clock::now());
    monitor->Stop();
  }
}

// A watcher that dies (the OOM killer, a crash) long after its start is replaced by one that looks
// back to where the dead one could still owe tasks: its own mark, which at first is what it was
// told to look back to; or, when the file holds another watcher's mark (the dead one could not
// write its own on a full disk), the earliest of that mark and what it was told.
TEST_F(MonitorDevTest, AWatcherThatDiesIsReplacedByOneLookingBackToWhereItCouldStillOweTasks) {
  using std::chrono::system_clock;
  struct Case {
    const char* title;
    std::chrono::hours otherMark;  // before what the dead one was told; zero: its own mark stays
  };
  const Case cases[] = {{"its own first mark", std::chrono::hours(0)},
                        {"an earlier watcher's mark left in the file", std::chrono::hours(1)}};
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  const fs::path mark = folder_.Path("lib/tempfile/task/reported.mark");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove(mark);
    ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
    const uint32_t first = monitor->WatcherProcessId();
    const auto told = MissedSince(first);
    ASSERT_TRUE(told);
    const auto written = [&] {
      std::string text;
      std::getline(std::ifstream(mark), text);
      return text + "\n" == MarkText(first, *told);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!written() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(written()) << "the watcher's first mark";
    if (c.otherMark.count() != 0) std::ofstream(mark) << MarkText(4321, *told - c.otherMark);
    ::kill(static_cast<pid_t>(first), SIGKILL);
    uint32_t next = 0;
    while (((next = monitor->WatcherProcessId()) == 0 || next == first) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(next, first);
    const auto since = MissedSince(next);
    ASSERT_TRUE(since);
    EXPECT_EQ(Ms(*since), Ms(*told - c.otherMark));
    monitor->Stop();
  }
}

TEST_F(MonitorDevTest, StartRunsOneWatcherAndStopEndsIt) {
  CapturingLogSink log;
  std::error_code ec;
  // A descriptor of the host that the watcher must not inherit.
  const int hostFd = ::open(folder_.Path("host-marker").c_str(), O_CREAT | O_RDWR, 0600);
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  const auto started = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Unknown vendor", false));
  const uint32_t pid = monitor->WatcherProcessId();
  ASSERT_NE(pid, 0u);
  // The child runs the watcher once its exec is done.
  for (int i = 0; i < 400 && (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) != folder_.Path("lib/Faldmere") ||
                              CommandLine(pid).empty());
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(Running(pid)) << "the watcher ended at once";
  EXPECT_EQ(monitor->Settings().vendor, 0);  // no row matched: the earlier (empty) values stay
  // The watcher first reports what changed since the Start (it has no watcher before it).
  std::vector<std::string> command = CommandLine(pid);
  ASSERT_EQ(command.size(), 4u);
  const std::string missedSince = command.back();
  command.pop_back();
  EXPECT_EQ(command, (std::vector<std::string>{folder_.Path("lib/Faldmere").string(), "build",
                                               folder_.Path("export").string() + "/"}));
  ASSERT_EQ(missedSince.rfind("--missed-since=", 0), 0u) << missedSince;
  const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(missedSince.substr(15))));
  EXPECT_LE(since, std::chrono::system_clock::now());
  EXPECT_GE(since, started);
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(fs::read_symlink(fd.path(), ec), folder_.Path("host-marker")) << fd.path();
  }
  EXPECT_TRUE(log.Contains(u"启动实时监听（" + WideString(pid) + u")..."));
  EXPECT_TRUE(monitor->HasTimer());
  // Where the watcher started to owe tasks is on the disk before it runs, for a Start after it did
  // not end cleanly (the host and the watcher killed, the power cut).
  std::string record;
  std::ifstream(folder_.Path("lib/tempfile/task/started.mark")) >> record;
  EXPECT_EQ(record, missedSince.substr(15));

  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  EXPECT_TRUE(log.Contains(u"监听已启动....."));
  EXPECT_EQ(monitor->WatcherProcessId(), pid);
  EXPECT_EQ(monitor->Settings().vendorCode, u"");  // the second start changed nothing

  monitor->Stop();
  EXPECT_TRUE(log.Contains(u"关闭实时监听(" + WideString(pid) + u")"));
  EXPECT_FALSE(monitor->HasTimer());
  for (int i = 0; i < 200 && Exists(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Exists(pid)) << "no process and no zombie";
  ::close(hostFd);
}

// A Stop under a backlog: the watcher's end wait runs out and it keeps the tasks it could not write
// for its next start, a flush that can take seconds on a disk busy with the very files. The monitor
// waits for all of that before it ends the watcher by force, or those tasks are lost.
TEST_F(MonitorDevTest, AStopLetsTheWatcherKeepItsUnwrittenTasksBeforeEndingItByForce) {
  fs::remove(folder_.Path("lib/Faldmere"));
  fs::copy_file(SLOW_ENDING_WATCHER, folder_.Path("lib/Faldmere"));
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  const uint32_t pid = monitor->WatcherProcessId();
  ASSERT_NE(pid, 0u);
  // It must be waiting for its end request, not still starting, when the Stop comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(folder_.Path("export/waiting")) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(folder_.Path("export/waiting")));
  monitor->Stop();
  EXPECT_TRUE(fs::exists(folder_.Path("export/ended"))) << "the watcher was ended by force before it had finished";
}

// A watcher that cannot run here ends at once, every time: each end is logged and another is
// started, but after a pause that grows with each such end (5 s doubling to 5 min, time-scaled),
// not on every tick.
TEST_F(MonitorDevTest, AWatcherThatKeepsEndingAtOnceIsStartedAgainAfterAGrowingPause) {
  fs::remove(folder_.Path("lib/Faldmere"));
  device_test::Write(folder_.Path("lib/Faldmere"), "#!/bin/sh\nexit 0\n");
  fs::permissions(folder_.Path("lib/Faldmere"), fs::perms::owner_all);
  CapturingLogSink log;
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  const auto ends = [&log] {
    size_t n = 0;
    for (const auto& record : log.Records()) n += record.text.Contains(u"has ended unexpectedly") ? 1 : 0;
    return n;
  };
  const auto deadline = start + std::chrono::seconds(20);
  while (ends() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // More ticks than the pauses allow restarts.
  std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(5000) * 4));
  monitor->Stop();
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The first end is followed by a start at once, each later one by the next pause.
  size_t most = 1;
  for (int64_t waited = 0; (waited += ScaledMs(GrowingPauseMs(5000, 5 * 60 * 1000, static_cast<int32_t>(most) - 1))) <= elapsed;) ++most;
  EXPECT_GE(ends(), 4u);
  EXPECT_LE(ends(), most + 1);
}

// True once the process holds an flock (the watcher's single-instance lock), as /proc/locks lists.
bool HoldsFileLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string kind, mode, access, owner, line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    fields >> kind >> kind >> mode >> access >> owner;
    if (kind == "FLOCK" && owner == std::to_string(pid)) return true;
  }
  return false;
}

TEST_F(MonitorDevTest, AnEarlierWatcherIsEndedByPathANamesakeIsNot) {
  const pid_t earlier = Spawn(folder_.Path("lib/Faldmere"), {"build", folder_.Path("export").string()});
  fs::create_directories(folder_.Path("elsewhere"));
  fs::copy_file("/bin/sleep", folder_.Path("elsewhere/Faldmere"));
  const pid_t namesake = Spawn(folder_.Path("elsewhere/Faldmere"), {"600"});
  // The earlier watcher must hold its lock before the start looks for it: on a busy machine a
  // fresh process can take seconds to get there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!HoldsFileLock(earlier) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(HoldsFileLock(earlier));
  CapturingLogSink log;
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Sirona(SIDEXIS 4)", true));
  EXPECT_TRUE(log.Contains(u"Mutex Create failed!"));
  EXPECT_FALSE(Running(static_cast<uint32_t>(earlier)));
  EXPECT_TRUE(Running(static_cast<uint32_t>(namesake)));
  const uint32_t fresh = monitor->WatcherProcessId();
  EXPECT_NE(fresh, static_cast<uint32_t>(earlier));
  EXPECT_TRUE(Running(fresh));
  EXPECT_EQ(monitor->Settings().vendor, 11);
  EXPECT_EQ(monitor->Settings().vendorCode, u"Sirona4");
}

TEST_F(MonitorDevTest, HistoryRecordIsUtf16AndAPresentZeroCounts) {
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  monitor->HistoryRecord().LoadHistory();
  EXPECT_FALSE(monitor->HistoryRecord().IsImported(u"P1"));
  monitor->HistoryRecord().RecordImported(u"P1", 0);
  monitor->HistoryRecord().SetHistoryDone(true, 7);
  monitor->HistoryRecord().LoadHistory();
  EXPECT_TRUE(monitor->HistoryRecord().IsImported(u"P1"));
  EXPECT_FALSE(monitor->HistoryRecord().IsImported(u"P2"));
  std::ifstream in(folder_.Path("lib/Settings/History.ini"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  // A bare key is an earlier version's: the complete import notes that it has looked at it.
  EXPECT_EQ(text, u"[Vatech]\r\nP1=0\r\npathkeys=TRUE\r\nsize=7\r\nsuccess=TRUE\r\n");
}

TEST_F(MonitorDevTest, HasDicomFilesSearchesTheTreeButNoLinks) {
  fs::create_directories(folder_.Path("tree/a"));
  fs::create_directories(folder_.Path("tree/b/c"));
  fs::create_directories(folder_.Path("linked"));
  std::ofstream(folder_.Path("tree/a/x.DCM")) << "x";
  EXPECT_TRUE(LMonitorDev::HasDicomFiles(folder_.Wide("tree")));
  fs::remove(folder_.Path("tree/a/x.DCM"));
  EXPECT_FALSE(LMonitorDev::HasDicomFiles(folder_.Wide("tree")));
  std::ofstream(folder_.Path("linked/y.dcm")) << "x";
  fs::create_directory_symlink(folder_.Path("linked"), folder_.Path("tree/b/link"));
  EXPECT_FALSE(LMonitorDev::HasDicomFiles(folder_.Wide("tree")));
  EXPECT_FALSE(LMonitorDev::HasDicomFiles(u""));
}

TEST_F(MonitorDevTest, WaitForUploadsEndsWhenTheSharedFolderEmptiesOrOnStop) {
  const WideString shared = folder_.Wide("shared");
  std::atomic<bool> requested{true};
  fs::create_directories(folder_.Path("shared/sub"));
  std::ofstream(folder_.Path("shared/sub/stuck.dcm")) << "x";
  {
    CapturingLogSink log;
    WaitForUploadsIn(shared, requested);  // 600 passes of 2 ms here
    int lines = 0;
    for (const auto& r : log.Records()) lines += r.text == u"等待数据上传中....";
    EXPECT_EQ(lines, 60);
  }
  std::thread remover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::remove(folder_.Path("shared/sub/stuck.dcm"));
  });
  auto start = std::chrono::steady_clock::now();
  WaitForUploadsIn(shared, requested);
  remover.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  std::ofstream(folder_.Path("shared/again.dcm")) << "x";
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    requested = false;  // what Stop does to a running history import
  });
  start = std::chrono::steady_clock::now();
  WaitForUploadsIn(shared, requested);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(MonitorDevTest, StartAndStopLoopsAgainstTicksAndTheHistoryThread) {
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", i % 2 == 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    monitor->Stop();
    EXPECT_EQ(monitor->WatcherProcessId(), 0u);
    EXPECT_FALSE(monitor->HasTimer());
  }
}

}  // namespace
