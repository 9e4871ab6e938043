#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "ArchiveExtract.h"
#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

WideString Wide(const fs::path& path) {
  WideString w;
  w.AssignUtf8(path.string().c_str(), -1);
  return w;
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

bool HaveZipTools() { return Shell("command -v zip >/dev/null && command -v unzip >/dev/null"); }

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A monitor started on a scratch export and shared folder (the watcher is a copy of Faldmere).
class ArchiveTasksTest : public ::testing::Test {
 protected:
  ArchiveTasksTest() {
    PrepareMonitorFolders(folder_);
  }
  ~ArchiveTasksTest() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
    SetArchiveLimits(LArchiveLimits());
  }
  LMonitorDev* Started(const char16_t* vendor) {
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    EXPECT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), vendor, false));
    // The history methods run here on the test's thread, not the monitor's: no history request is
    // made (the monitor's thread would take it), so their waits for uploads return at once.
    monitor->LoadHistory();
    return monitor;
  }
  std::string History() {
    std::ifstream in(folder_.Path("lib/Settings/History.ini"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2) return "";
    const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    return WideString(text).ToUtf8();
  }

  TempFolder folder_;
};

TEST_F(ArchiveTasksTest, CtArchiveExtractsAsUnzipDoes) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  const fs::path content = folder_.Path("content");
  Write(content / "slices/0001.dcm", "slice one");
  Write(content / "slices/\xE5\xBD\xB1\xE5\x83\x8F/0002.dcm", "slice two");  // a folder named in Chinese
  Write(content / "\xE4\xBD\x93\xE7\xA7\xAF.raw", std::string(100000, 'v'));
  fs::create_directories(folder_.Path("export/P7"));
  ASSERT_TRUE(Shell("cd '" + content.string() + "' && zip -qr '" + folder_.Path("export/P7/A.CT").string() + "' ."));
  ASSERT_TRUE(Shell("unzip -qo '" + folder_.Path("export/P7/A.CT").string() + "' -d '" + folder_.Path("reference").string() + "'"));
  fs::copy_file(folder_.Path("export/P7/A.CT"), folder_.Path("export/P7/a.ct.bak"));

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Vatech");
  monitor->TaskCT(folder_.Wide("export/P7"), u"a.ct.bak");
  EXPECT_FALSE(fs::exists(folder_.Path("shared/P7a.ct")));
  monitor->TaskCT(folder_.Wide("export/P7"), u"A.CT");
  EXPECT_TRUE(Shell("diff -r '" + folder_.Path("reference").string() + "' '" + folder_.Path("shared/P7A").string() + "'"));
  EXPECT_EQ(monitor->realTimeCount.load(), 1);
  EXPECT_TRUE(log.Contains(u"处理成功:" + folder_.Wide("export/P7/a.ct").LowerCase() + u"..."));
}

TEST_F(ArchiveTasksTest, CtHistoryRecordsTheFolderAndSkipsItsSecondArchive) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  Write(folder_.Path("content/x.dcm"), "x");
  fs::create_directories(folder_.Path("export/P7"));
  ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -qr '" + folder_.Path("export/P7/A.ct").string() + "' ."));
  fs::copy_file(folder_.Path("export/P7/A.ct"), folder_.Path("export/P7/B.ct"));
  Write(folder_.Path("export/P8/broken.ct"), "not an archive at all");

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Vatech");
  monitor->ProcessCT(folder_.Wide("export/P7/"), u"A.ct");
  monitor->ProcessCT(folder_.Wide("export/P7/"), u"B.ct");
  monitor->ProcessCT(folder_.Wide("export/P8/"), u"broken.ct");
  EXPECT_TRUE(fs::exists(folder_.Path("shared/P7A/x.dcm")));
  EXPECT_FALSE(fs::exists(folder_.Path("shared/P7B/x.dcm")));
  EXPECT_EQ(monitor->historyCount.load(), 2);
  EXPECT_EQ(History(), "[Vatech]\r\nP7=1\r\n");
  EXPECT_TRUE(log.Contains(u"已处理2 :P7"));
  EXPECT_TRUE(log.Contains(u"文件处理失败：" + folder_.Wide("export/P8/broken.ct").LowerCase()));
}

TEST_F(ArchiveTasksTest, PointNixSlcArchives) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  Write(folder_.Path("content/slc/1.dcm"), "one");
  fs::create_directories(folder_.Path("export/Pat1"));
  fs::create_directories(folder_.Path("export/Pat2"));
  ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -qr '" + folder_.Path("export/Pat1/slc.zip").string() + "' ."));
  fs::copy_file(folder_.Path("export/Pat1/slc.zip"), folder_.Path("export/Pat1/SLC.CCT"));
  fs::copy_file(folder_.Path("export/Pat1/slc.zip"), folder_.Path("export/Pat2/SLC.CCT"));
  fs::copy_file(folder_.Path("export/Pat1/slc.zip"), folder_.Path("export/Pat2/SLC1.ZIP"));

  LMonitorDev* monitor = Started(u"PointNix");
  EXPECT_FALSE(monitor->TaskPointNixSLCZIP(folder_.Wide("export/Pat2"), u"SLC1.ZIP"));
  EXPECT_TRUE(monitor->TaskPointNixSLCZIP(folder_.Wide("export/Pat2"), u"SLC.CCT"));
  EXPECT_TRUE(fs::exists(folder_.Path("shared/Pat2/slc/1.dcm")));

  monitor->historyCount = 5;
  EXPECT_TRUE(monitor->PointNixSLCZIP(folder_.Wide("export/Pat1/"), u"slc.zip"));
  EXPECT_TRUE(fs::exists(folder_.Path("shared/Pat1/slc/1.dcm")));
  fs::remove_all(folder_.Path("shared/Pat1"));
  EXPECT_TRUE(monitor->PointNixSLCZIP(folder_.Wide("export/Pat1/"), u"SLC.CCT"));  // done: not extracted
  EXPECT_FALSE(fs::exists(folder_.Path("shared/Pat1/slc/1.dcm")));
  EXPECT_EQ(History(), "[PointNix]\r\nPat1=5\r\n");  // the count before the caller counts it
}

TEST_F(ArchiveTasksTest, HostileArchivesWriteNothingOutside) {
  if (!Shell("/usr/bin/python3 -c 'import zipfile'")) GTEST_SKIP() << "python3 is needed";
  const fs::path zips = folder_.Path("zips");
  fs::create_directories(zips);
  ASSERT_TRUE(Shell("/usr/bin/python3 '" TEST_SOURCE_DIR "/tests/DeviceMonitor/make_hostile_zips.py' '" + zips.string() + "'"));
  SetArchiveLimits({100, uint64_t{64} << 20});
  for (const char* name : {"dotdot", "absolute", "backslash", "drive", "symlink", "through_link", "many", "bomb"}) {
    const fs::path destination = folder_.Path("deep/dest") / name;
    CapturingLogSink log;
    EXPECT_FALSE(LMonitorDev::UnZipCT(Wide(zips / (std::string(name) + ".zip")), Wide(destination))) << name;
    EXPECT_FALSE(log.Records().empty()) << name;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.Path("deep")))
      EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << name << ": " << entry.path();
  }
  EXPECT_FALSE(fs::exists(folder_.Path("deep/x")));
  EXPECT_FALSE(fs::exists(folder_.Path("x")));
  EXPECT_FALSE(fs::exists("/abs"));
  uint64_t written = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder_.Path("deep/dest/bomb")))
    if (entry.is_regular_file()) written += entry.file_size();
  EXPECT_LE(written, uint64_t{64} << 20);
  // The many-entries archive stopped at the cap.
  uint64_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder_.Path("deep/dest/many"))) files += entry.is_regular_file();
  EXPECT_LE(files, 100u);
}

TEST_F(ArchiveTasksTest, SameNamedFilesOfTwoArchivesAreBothKept) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  Write(folder_.Path("one/x.dcm"), "first");
  Write(folder_.Path("two/x.dcm"), "second");
  ASSERT_TRUE(Shell("cd '" + folder_.Path("one").string() + "' && zip -q ../one.zip x.dcm"));
  ASSERT_TRUE(Shell("cd '" + folder_.Path("two").string() + "' && zip -q ../two.zip x.dcm"));
  ASSERT_TRUE(LMonitorDev::UnZipCT(folder_.Wide("one.zip"), folder_.Wide("dest")));
  ASSERT_TRUE(LMonitorDev::UnZipCT(folder_.Wide("one.zip"), folder_.Wide("dest")));  // same content: replaced
  ASSERT_TRUE(LMonitorDev::UnZipCT(folder_.Wide("two.zip"), folder_.Wide("dest")));
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder_.Path("dest"))) count += entry.is_regular_file();
  EXPECT_EQ(count, 2);
  std::ifstream first(folder_.Path("dest/x.dcm"));
  std::string text;
  first >> text;
  EXPECT_EQ(text, "first");
}

TEST(FileModifyTime, LocalTimeOfTheFileOrTheEmptyDate) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  TempFolder folder;
  CapturingLogSink log;
  EXPECT_EQ(LMonitorDev::GetFileModifyTime(folder.Wide("missing.jpg")).Value(), 0.0);
  EXPECT_TRUE(log.Contains(u"无法打开文件: " + folder.Wide("missing.jpg")));
  std::ofstream(folder.Path("image.jpg")) << "x";
  ASSERT_EQ(std::system(("touch -d '2021-03-04 05:06:07' '" + folder.Path("image.jpg").string() + "'").c_str()), 0);
  EXPECT_EQ(LMonitorDev::GetFileModifyTime(folder.Wide("image.jpg")).ToString(), u"2021-03-04 05:06:07");
}

}  // namespace
