// The device monitor's history import on its own thread: the walk over the export folder, the
// group bookkeeping of the DICOM copies, History.ini, the reset and a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class HistoryImportTest : public ::testing::Test {
 protected:
  HistoryImportTest() { PrepareMonitorFolders(folder_); }
  ~HistoryImportTest() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }
  // Starts with a history import and waits until the monitor's thread has finished it.
  LMonitorDev* Import(const char16_t* vendor) {
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    monitor->Stop();
    EXPECT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), vendor, true));
    for (int i = 0; i < 20000 && monitor->historyRequested; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(monitor->historyRequested);
    return monitor;
  }
  // History.ini as Python's utf-16 codec reads it.
  std::string History() {
    const std::string command = "/usr/bin/python3 -c \"import sys; sys.stdout.write(open(sys.argv[1], encoding='utf-16').read())\" '" +
                                folder_.Path("lib/Settings/History.ini").string() + "'";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
      ::pclose(pipe);
    }
    return text;
  }
  fs::path Export(const std::string& relative) { return folder_.Path("export/" + relative); }
  fs::path Shared() { return folder_.Path("shared"); }
  void EmptyShared() {
    fs::remove_all(Shared());
    fs::create_directories(Shared());
  }

  TempFolder folder_;
};

TEST_F(HistoryImportTest, GroupsAreRecordedOnceAndTheResetWalksAgain) {
  Write(Export("P7/S1/a.dcm"), "a");
  Write(Export("P7/S1/b.dcm"), "b");
  Write(Export("P8/S1/c.dcm"), "c");
  CapturingLogSink log;
  Import(u"美亚");
  EXPECT_EQ(Names(Shared()), (std::set<std::string>{"S1a.dcm", "S1b.dcm", "S1c.dcm"}));
  EXPECT_TRUE(log.Contains(u"处理成功0 :" + folder_.Wide("export/P7/S1/") + u"...2"));
  EXPECT_TRUE(log.Contains(u"处理成功1 :" + folder_.Wide("export/P8/S1/") + u"..."));
  EXPECT_TRUE(log.Contains(u"历史数据处理完成，共2条数据！"));
  EXPECT_EQ(History(), "[Meyer]\nP7S1=0\nP8S1=1\nsize=2\nsuccess=TRUE\n");

  // A completed import is not walked again.
  EmptyShared();
  Import(u"美亚");
  EXPECT_TRUE(Names(Shared()).empty());

  // After the reset the walk runs, copies nothing recorded and counts the groups again.
  LMonitorDev::GetInstance()->resetHistory = true;
  Write(Export("P9/S2/d.dcm"), "d");
  CapturingLogSink again;
  Import(u"美亚");
  EXPECT_EQ(Names(Shared()), std::set<std::string>{"S2d.dcm"});
  EXPECT_TRUE(again.Contains(u"已处理：0 :P7S1"));
  EXPECT_TRUE(again.Contains(u"已处理：1 :P8S1"));
  EXPECT_TRUE(again.Contains(u"历史数据处理完成，共3条数据！"));
  EXPECT_EQ(History(), "[Meyer]\nP7S1=0\nP8S1=1\nP9S2=2\nsize=3\nsuccess=TRUE\n");
}

TEST_F(HistoryImportTest, VendorsWithoutLastGroupOrConverter) {
  Write(Export("P7/S1/a.dcm"), "a");
  Import(u"Vatech");
  EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1a.dcm"});
  EXPECT_EQ(History(), "[Vatech]\nsize=0\nsuccess=TRUE\n");  // its last group is not recorded

  EmptyShared();
  LMonitorDev::Shutdown();
  CapturingLogSink log;
  Import(u"Kavo(Instrumentarium)");
  EXPECT_TRUE(Names(Shared()).empty());
  EXPECT_TRUE(log.Contains(u"历史数据处理完成，共0条数据！"));
}

TEST_F(HistoryImportTest, AStopBetweenGroupsDropsTheFileThatOpensTheNext) {
  // Eleven files in the first group: at the change of group the import waits for the shared
  // folder to empty, and the test stops it there.
  for (int i = 0; i < 11; ++i) Write(Export("P1/S1/f" + std::to_string(10 + i) + ".dcm"), "f");
  Write(Export("P2/S1/next.dcm"), "next");
  CapturingLogSink log;
  LMonitorDev* monitor = LMonitorDev::GetInstance();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"美亚", true));
  while (!log.Contains(u"等待数据上传中....")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  monitor->Stop();
  for (int i = 0; i < 5000 && monitor->historyRunning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Names(Shared()).size(), 11u);
  EXPECT_FALSE(fs::exists(Shared() / "S1next.dcm"));
  EXPECT_TRUE(log.Contains(u"停止历史数据导入过程。"));
  EXPECT_EQ(History(), "[Meyer]\nP1S1=0\n");  // no "success"
}

}  // namespace
