// The device import end to end: Faldmere watches the export folder as the settings say, the
// monitor's timer turns its task files into DICOM files in the shared folder, and a history import
// converts what was there before. dcmdump must read every file that arrives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BusyLoad.h"
#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using device_test::Shell;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// True once the process holds an inotify watch on folder: its fdinfo lists each watch with the
// watched inode in hexadecimal.
bool HoldsInotifyWatchOn(uint32_t pid, const fs::path& folder) {
  struct stat info {};
  if (pid == 0 || ::stat(folder.c_str(), &info) != 0) return false;
  char inode[40];
  std::snprintf(inode, sizeof inode, " ino:%llx ", static_cast<unsigned long long>(info.st_ino));
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("inotify wd:", 0) == 0 && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

std::vector<fs::path> DicomFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().extension() != ".tmp") files.push_back(it->path());
  return files;
}

struct VendorCase {
  const char16_t* entry;
  const char* watchMode;  // "File": a task per file; else a task per changed folder
  const char* title;
  std::function<void(const fs::path& tree)> make;  // writes the export tree into the folder
  size_t files;                                     // DICOM files expected in the shared folder
};

const std::string kScripts = TEST_SOURCE_DIR "/tests/DeviceMonitor/";

void RunPython(const std::string& arguments) {
  ASSERT_TRUE(Shell("cd '" + kScripts + "' && /usr/bin/python3 " + arguments));
}

std::vector<VendorCase> Cases() {
  return {
      {u"美亚", "Folder", "Meyer",
       [](const fs::path& tree) {
         fs::create_directories(tree / "P7/S1");
         RunPython("slice_sources.py make '" + (tree / "P7/S1/IMG001").string() + "' 1 8 8 1.2.3.71");
         RunPython("slice_sources.py make '" + (tree / "P7/S1/IMG002").string() + "' 1 8 8 1.2.3.72");
       },
       2},
      {u"Vatech", "File", "Vatech",
       [](const fs::path& tree) {
         const fs::path content = tree.parent_path() / "vatech_content";
         fs::create_directories(content);
         fs::create_directories(tree / "P7");
         RunPython("slice_sources.py make '" + (content / "slice1.dcm").string() + "' 1 8 8 1.2.3.81");
         ASSERT_TRUE(Shell("cd '" + content.string() + "' && zip -q '" + (tree / "P7/A.ct").string() + "' slice1.dcm"));
         fs::remove_all(content);
         RunPython("slice_sources.py make '" + (tree / "P7/pano.dcm").string() + "' 1 8 8 1.2.3.82");
       },
       2},
      {u"GENORAY CO.LTD", "File", "GENORAY",
       [](const fs::path& tree) {
         fs::create_directories(tree / "P7/S1");
         RunPython("slice_sources.py make '" + (tree / "P7/S1/g.dcm").string() + "' 1 8 8 1.2.3.91");
       },
       1},
      {u"Sirona(SIDEXIS 4)", "File", "Sirona 4",
       [](const fs::path& tree) {
         fs::create_directories(tree / "P7");
         RunPython("volume_sources.py make xray3d '" + (tree / "P7/VOL.DCM").string() + "' 100 8 8");
       },
       100},
      {u"Kavo(Instrumentarium)", "Folder", "Kavo",
       [](const fs::path& tree) {
         fs::create_directories(tree / "P7/sub");
         RunPython("volume_sources.py make enhanced '" + (tree / "P7/sub/I0000001").string() +
                "' 100 8 8 'imagetype=ORIGINAL\\\\PRIMARY\\\\VOLUME\\\\ADDITION'");
       },
       100},
  };
}

class DeviceImportEndToEndTest : public ::testing::Test {
 protected:
  DeviceImportEndToEndTest() { PrepareMonitorFolders(folder_); }
  ~DeviceImportEndToEndTest() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }
  void Settings(const char* mode) {
    fs::create_directories(folder_.Path("lib/Settings"));
    std::ofstream(folder_.Path("lib/Settings/Orvanta_Carvelin.json"))
        << "{\"ListenDevice_Path\":\"" << folder_.Path("export").string() << "\",\"ListenDevice_Mode\":\"" << mode << "\"}";
  }
  // Waits until the shared folder holds count files (or a generous limit passes).
  bool WaitForFiles(size_t count) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
      if (DicomFiles(folder_.Path("shared")).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // True once the watcher holds its watch on the export folder (half a second after its start,
  // later on a busy machine).
  bool Watching(uint32_t pid) {
    const auto ready = Clock::now() + std::chrono::seconds(30);
    while (!HoldsInotifyWatchOn(pid, folder_.Path("export")) && Clock::now() < ready)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return HoldsInotifyWatchOn(pid, folder_.Path("export"));
  }
  void ExpectReadableDicom() {
    if (DicomFiles(folder_.Path("shared")).empty()) return;
    std::string command = "dcmdump -q";
    for (const fs::path& file : DicomFiles(folder_.Path("shared"))) command += " '" + file.string() + "'";
    EXPECT_TRUE(Shell(command + " >/dev/null"));
  }
  void Reset(const fs::path& path) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  TempFolder folder_;
};

TEST_F(DeviceImportEndToEndTest, FilesCopiedIntoTheDeviceFolderArriveAsDicom) {
  if (!Shell("command -v zip >/dev/null && command -v dcmdump >/dev/null")) GTEST_SKIP() << "zip and dcmdump are needed";
  for (const VendorCase& c : Cases()) {
    SCOPED_TRACE(c.title);
    Reset(folder_.Path("export"));
    Reset(folder_.Path("shared"));
    Reset(folder_.Path("staging"));
    c.make(folder_.Path("staging"));
    Settings(c.watchMode);
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), c.entry, false));
    ASSERT_TRUE(Watching(monitor->WatcherProcessId()));
    // (The settle time of a task is checked in RealTimeTasksTest: task times have whole seconds,
    // finer than the scaled settle time here.)
    fs::copy(folder_.Path("staging"), folder_.Path("export"), fs::copy_options::recursive);
    ASSERT_TRUE(WaitForFiles(c.files));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(DicomFiles(folder_.Path("shared")).size(), c.files);
    ExpectReadableDicom();
    LMonitorDev::Shutdown();
  }
}

TEST_F(DeviceImportEndToEndTest, TreesPresentBeforeTheStartAreImportedOnce) {
  if (!Shell("command -v zip >/dev/null && command -v dcmdump >/dev/null")) GTEST_SKIP() << "zip and dcmdump are needed";
  // Every tree is made first and moved into place for its case (its items keep their change
  // times): a watcher reports what changed since the Start, less its slack of 5 s for coarse file
  // times, and so would take in trees made just before it beside the history import.
  const std::vector<VendorCase> cases = Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    fs::create_directories(folder_.Path("trees/" + std::to_string(i)));
    cases[i].make(folder_.Path("trees/" + std::to_string(i)));
  }
  const auto made = std::chrono::system_clock::now();
  while (std::chrono::system_clock::now() < made + std::chrono::seconds(6))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (size_t i = 0; i < cases.size(); ++i) {
    const VendorCase& c = cases[i];
    SCOPED_TRACE(c.title);
    fs::remove_all(folder_.Path("export"));
    fs::rename(folder_.Path("trees/" + std::to_string(i)), folder_.Path("export"));
    Reset(folder_.Path("shared"));
    fs::remove_all(folder_.Path("lib/Settings/History.ini"));
    Settings(c.watchMode);
    const auto import = [&] {
      LMonitorDev* monitor = LMonitorDev::GetInstance();
      monitor->Stop();
      EXPECT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), c.entry, true));
      for (int i = 0; i < 60000 && monitor->historyRequested; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    import();
    // The history import has no converter for the Kavo export: it walks and converts nothing.
    const bool kavo = c.title == std::string("Kavo");
    EXPECT_EQ(DicomFiles(folder_.Path("shared")).size(), kavo ? 0u : c.files);
    ExpectReadableDicom();
    std::ifstream in(folder_.Path("lib/Settings/History.ini"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    EXPECT_NE(WideString(text).ToUtf8().find("success=TRUE"), std::string::npos);

    Reset(folder_.Path("shared"));
    import();  // complete: nothing walked
    EXPECT_EQ(DicomFiles(folder_.Path("shared")).size(), 0u);
    LMonitorDev::GetInstance()->resetHistory = true;
    // Walked again: nothing recorded is converted again, nor Vatech's unrecorded last group,
    // copied already and unchanged since.
    import();
    EXPECT_EQ(DicomFiles(folder_.Path("shared")).size(), 0u);
    LMonitorDev::Shutdown();
  }
}

TEST_F(DeviceImportEndToEndTest, AFileWrittenOnAfterAPauseArrivesWhole) {
  // The device writes half of an image, pauses past the settle time (the half is taken), then
  // writes the rest: the rest must reach the shared folder too, as the same file.
  Settings("File");
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  ASSERT_TRUE(Watching(monitor->WatcherProcessId()));
  fs::create_directories(folder_.Path("export/P7/S1"));
  const std::string first(3000, 'a'), rest(5000, 'b');
  std::ofstream image(folder_.Path("export/P7/S1/img.dcm"), std::ios::binary);
  image << first << std::flush;
  const fs::path copy = folder_.Path("shared/S1img.dcm");
  const auto taken = Clock::now() + std::chrono::seconds(30);
  while (!fs::exists(copy) && Clock::now() < taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(copy)) << "the first half was never taken";
  image << rest << std::flush;
  image.close();
  const auto whole = Clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (fs::file_size(copy, ec) != first.size() + rest.size() && Clock::now() < whole)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fs::file_size(copy, ec), first.size() + rest.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(DicomFiles(folder_.Path("shared")).size(), 1u);
}

// The watcher is killed (a crash, the OOM killer) after it was told of changes it never wrote as
// tasks (stopped first), and more files come while none runs: the monitor's tick notices, logs it
// and starts another, which takes in what changed meanwhile; files written afterwards arrive too.
TEST_F(DeviceImportEndToEndTest, AWatcherThatDiesIsStartedAgainAndTakesInWhatChangedMeanwhile) {
  Settings("File");
  CapturingLogSink log;
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  const uint32_t first = monitor->WatcherProcessId();
  ASSERT_TRUE(Watching(first));
  std::vector<std::string> expected;
  const auto write = [&](const std::string& study, const std::string& name) {
    device_test::Write(folder_.Path("export/P7/" + study + "/" + name + ".dcm"), "object " + study + name);
    expected.push_back(study + name + ".dcm");
  };
  write("S1", "before");
  ASSERT_TRUE(WaitForFiles(1));
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
  write("S1", "told");  // queued for the stopped watcher, never written as a task
  write("S2", "told");
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  write("S1", "meanwhile");
  write("S3", "meanwhile");
  const auto restarted = Clock::now() + std::chrono::seconds(30);
  while ((monitor->WatcherProcessId() == first || monitor->WatcherProcessId() == 0) && Clock::now() < restarted)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t second = monitor->WatcherProcessId();
  ASSERT_NE(second, first);
  ASSERT_TRUE(Watching(second));
  EXPECT_TRUE(log.Contains(u"(" + WideString(first) + u") has ended unexpectedly"));
  write("S4", "after");
  ASSERT_TRUE(WaitForFiles(expected.size())) << DicomFiles(folder_.Path("shared")).size();
  for (const std::string& name : expected) EXPECT_TRUE(fs::exists(folder_.Path("shared") / name)) << name;
  LMonitorDev::Shutdown();
}

// A watcher killed well after it reported a file: the one started in its place looks back only
// from where the old one said it had reported (less its slack for coarse file times), past the
// file, which is not copied again; one written afterwards arrives.
TEST_F(DeviceImportEndToEndTest, AWatcherStartedInPlaceOfADeadOneDoesNotReportAgainWhatWasReported) {
  Settings("File");
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  const uint32_t first = monitor->WatcherProcessId();
  ASSERT_TRUE(Watching(first));
  const fs::path early = folder_.Path("export/P7/S1/early.dcm");
  device_test::Write(early, "object early");
  ASSERT_TRUE(WaitForFiles(1));
  const fs::path copy = folder_.Path("shared/S1early.dcm");
  struct stat copied {};
  ASSERT_EQ(::stat(copy.c_str(), &copied), 0);
  // The old watcher's mark well past the file's time: beyond the new one's slack of 5 s.
  const auto written = fs::last_write_time(early);
  const fs::path mark = folder_.Path("lib/tempfile/task/reported.mark");
  const auto marked = [&] {
    std::ifstream in(mark);
    long long pid = 0, ms = 0;
    if (!(in >> pid >> ms)) return false;
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
    return std::chrono::file_clock::to_sys(written) + std::chrono::seconds(6) < at;
  };
  // Killed before the file is 15 s old: a look back from 10 s before the end (and 5 s more) would
  // report it again.
  const auto markDeadline = std::chrono::file_clock::to_sys(written) + std::chrono::seconds(12);
  while (!marked() && std::chrono::system_clock::now() < markDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(marked());
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  const auto restarted = Clock::now() + std::chrono::seconds(30);
  while ((monitor->WatcherProcessId() == first || monitor->WatcherProcessId() == 0) && Clock::now() < restarted)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t second = monitor->WatcherProcessId();
  ASSERT_TRUE(Watching(second));
  // It looks back from the old one's mark, less its slack of 5 s: after the early file.
  std::ifstream cmdline("/proc/" + std::to_string(second) + "/cmdline", std::ios::binary);
  const std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  const size_t at = words.find("--missed-since=");
  ASSERT_NE(at, std::string::npos) << words;
  const auto since = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::stoll(words.substr(at + 15))));
  EXPECT_GT(since - std::chrono::seconds(5), std::chrono::file_clock::to_sys(written));
  device_test::Write(folder_.Path("export/P7/S2/late.dcm"), "object late");
  ASSERT_TRUE(WaitForFiles(2));
  // Every task taken: a second report of the early file would have been taken by now too.
  const auto taken = Clock::now() + std::chrono::seconds(30);
  const auto tasksLeft = [&] {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder_.Path("lib/tempfile/task")))
      n += entry.path().extension() == ".ini";
    return n;
  };
  while (tasksLeft() != 0 && Clock::now() < taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tasksLeft(), 0u);
  struct stat now {};
  ASSERT_EQ(::stat(copy.c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, copied.st_ino) << "the early file was copied again";
  LMonitorDev::Shutdown();
}

// A watcher killed while stopped (told of a file it never wrote a task for), its mark in the task
// folder not one to believe: ahead of its death (the clock set back by time sync between the mark
// and the crash), from before its start, not a mark at all, or beyond what the clock holds. The
// one started in its place looks back from before the death, and the file arrives.
TEST_F(DeviceImportEndToEndTest, AMarkOutsideTheDeadWatchersLifeIsNotBelieved) {
  Settings("File");
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"Vatech", false));
  const fs::path mark = folder_.Path("lib/tempfile/task/reported.mark");
  const auto at = [](std::chrono::system_clock::duration offset) {
    const auto when = std::chrono::system_clock::now() + offset;
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
  };
  const struct {
    const char* name;
    std::string time;  // after the watcher's process id
  } cases[] = {
      {"five minutes ahead", at(std::chrono::minutes(5))},
      {"a day ahead", at(std::chrono::hours(24))},
      {"from before its start", at(-std::chrono::hours(1))},
      {"garbage", "17x\xff"},
      {"overflowing", "9223372036855"},
  };
  size_t told = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t watcher = monitor->WatcherProcessId();
    ASSERT_TRUE(Watching(watcher));
    ASSERT_EQ(::kill(static_cast<pid_t>(watcher), SIGSTOP), 0);
    const std::string name = "told" + std::to_string(++told) + ".dcm";
    device_test::Write(folder_.Path("export/P7/S1/" + name), "object " + name);
    // Past the next watcher's slack for coarse file times (5 s) before it starts: only a look
    // back from before the death finds the file.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    std::ofstream(mark, std::ios::binary | std::ios::trunc) << watcher << " " << c.time << "\n";
    ASSERT_EQ(::kill(static_cast<pid_t>(watcher), SIGKILL), 0);
    const auto restarted = Clock::now() + std::chrono::seconds(30);
    while ((monitor->WatcherProcessId() == watcher || monitor->WatcherProcessId() == 0) && Clock::now() < restarted)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(monitor->WatcherProcessId(), watcher);
    const fs::path copy = folder_.Path("shared/S1" + name);
    const auto arrived = Clock::now() + std::chrono::seconds(30);
    while (!fs::exists(copy) && Clock::now() < arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::exists(copy));
  }
  LMonitorDev::Shutdown();
}

// The watcher's time scale while the object lives (the watcher reads it at its start); the
// library's own stays as this process read it at its first wait.
class WatcherTimeScale {
 public:
  explicit WatcherTimeScale(const char* scale) {
    if (const char* before = std::getenv("STRANDEL_TIME_SCALE")) before_ = before;
    ::setenv("STRANDEL_TIME_SCALE", scale, 1);
  }
  ~WatcherTimeScale() {
    if (before_.empty())
      ::unsetenv("STRANDEL_TIME_SCALE");
    else
      ::setenv("STRANDEL_TIME_SCALE", before_.c_str(), 1);
  }
  WatcherTimeScale(const WatcherTimeScale&) = delete;
  WatcherTimeScale& operator=(const WatcherTimeScale&) = delete;

 private:
  std::string before_;
};

// A device that exported a large backlog in folder mode (files of 30 folders in turn), then one
// file into each of 30 new folders, stopped through the monitor at once while the machine is busy
// (two processes spinning beside it): after the next Start every file arrives, byte for byte. The
// watcher runs at the clinic's time (its end wait of seconds) and 500 times faster, where its end
// wait runs out and it keeps the tasks it could not write for the next start.
TEST_F(DeviceImportEndToEndTest, AFolderModeBacklogStoppedAtOnceArrivesWholeAfterTheNextStart) {
  constexpr int kBacklogFolders = 30, kFilesPerFolder = 200, kNewFolders = 30;
  Settings("Folder");
  const BusyLoad load(2);
  ASSERT_EQ(load.Running(), 2u);
  for (const char* scale : {"1", "500"}) {
    SCOPED_TRACE(std::string("the watcher's time scale ") + scale);
    Reset(folder_.Path("export"));
    Reset(folder_.Path("shared"));
    const WatcherTimeScale watcherScale(scale);
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"<DICOM>", false));
    ASSERT_TRUE(Watching(monitor->WatcherProcessId()));
    std::map<std::string, std::string> sent;  // by the name of its copy: the folder's name, then its own
    const auto write = [&](const std::string& folder, int n) {
      const std::string name = "img" + std::to_string(1000 + n) + ".dcm";
      const std::string bytes = "object " + folder + "/" + name + std::string(static_cast<size_t>(n % 97), '#');
      device_test::Write(folder_.Path("export/" + folder + "/" + name), bytes);
      sent[folder + name] = bytes;
    };
    const auto folderName = [](char kind, int n) { return std::string(1, kind) + std::to_string(100 + n); };
    for (int i = 0; i < kFilesPerFolder; ++i)
      for (int f = 0; f < kBacklogFolders; ++f) write(folderName('B', f), i);
    for (int f = 0; f < kNewFolders; ++f) write(folderName('N', f), 0);
    monitor->Stop();
    ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"<DICOM>", false));

    const auto end = Clock::now() + std::chrono::seconds(120);
    while (DicomFiles(folder_.Path("shared")).size() < sent.size() && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::map<std::string, std::string> copies;
    for (const fs::path& file : DicomFiles(folder_.Path("shared"))) {
      std::ifstream in(file, std::ios::binary);
      copies[file.filename().string()] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t newFolders = 0;
    for (int f = 0; f < kNewFolders; ++f) newFolders += copies.count(folderName('N', f) + "img1000.dcm");
    EXPECT_EQ(newFolders, static_cast<size_t>(kNewFolders)) << "new folders imported after the next start";
    size_t missing = 0, different = 0;
    for (const auto& [name, bytes] : sent) {
      const auto copy = copies.find(name);
      missing += copy == copies.end() ? 1 : 0;
      different += copy != copies.end() && copy->second != bytes ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u) << "of " << sent.size() << " files";
    EXPECT_EQ(different, 0u);
    EXPECT_EQ(copies.size(), sent.size());
    LMonitorDev::Shutdown();
  }
}

}  // namespace
