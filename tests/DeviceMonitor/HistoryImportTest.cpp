// The device monitor's history import on its own thread: the walk over the export folder, the
// group bookkeeping of the DICOM copies, History.ini, the reset and a stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Paths.h"
#include "TempFolder.h"
#include "TestFiles.h"
#include "UnreadableFiles.h"

namespace {

using device_test::Names;
using device_test::Read;
using device_test::Write;

namespace fs = std::filesystem;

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
  // Starts a Meyer import of eleven files in a first group and one in a second, and returns once
  // it waits for the uploads at the change of group (the shared folder holds the eleven).
  LMonitorDev* StartedInTheUploadWait(CapturingLogSink& log) {
    for (int i = 0; i < 11; ++i) Write(Export("P1/S1/f" + std::to_string(10 + i) + ".dcm"), "f");
    Write(Export("P2/S1/next.dcm"), "next");
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    EXPECT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"美亚", true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!log.Contains(u"等待数据上传中....") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return monitor;
  }
  // export/P7/<a patient folder named in GBK, as Chinese Windows exports write it>/a.dcm
  bool MakeGbkPatientFolder() {
    const std::string make = "/usr/bin/python3 -c \"import os, sys; d=os.fsencode(sys.argv[1]) + b'/P7/' + '\\u5f20\\u4e09'.encode('gbk'); "
                             "os.makedirs(d); open(d + b'/a.dcm', 'wb').write(b'gbk')\" '" + folder_.Path("export").string() + "'";
    return std::system(make.c_str()) == 0;
  }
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
  EXPECT_EQ(History(), "[Meyer]\n./P7/S1/=0\n./P8/S1/=1\nsize=2\nsuccess=TRUE\n");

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
  EXPECT_TRUE(again.Contains(u"已处理：0 :./P7/S1/"));
  EXPECT_TRUE(again.Contains(u"已处理：1 :./P8/S1/"));
  EXPECT_TRUE(again.Contains(u"历史数据处理完成，共3条数据！"));
  EXPECT_EQ(History(), "[Meyer]\n./P7/S1/=0\n./P8/S1/=1\n./P9/S2/=2\nsize=3\nsuccess=TRUE\n");
}

// A folder whose files sort on both sides of a subfolder (a series folder beside the study's own
// files): the walk takes a folder's files before its subfolders, so that its group is whole when it
// is recorded; the files after the subfolder are copied too, in this import and not only the next.
TEST_F(HistoryImportTest, FilesSortingAfterASubfolderAreCopiedWithTheirGroup) {
  Write(Export("P7/S1/a.dcm"), "a");
  Write(Export("P7/S1/b/x.dcm"), "x");
  Write(Export("P7/S1/c.dcm"), "c");
  Import(u"美亚");
  EXPECT_EQ(Names(Shared()), (std::set<std::string>{"S1a.dcm", "S1c.dcm", "bx.dcm"}));
  EXPECT_EQ(History(), "[Meyer]\n./P7/S1/=0\n./P7/S1/b/=1\nsize=2\nsuccess=TRUE\n");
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
  // At the change of group the import waits for the shared folder to empty; the test stops it there.
  CapturingLogSink log;
  LMonitorDev* monitor = StartedInTheUploadWait(log);
  monitor->Stop();
  for (int i = 0; i < 5000 && monitor->historyRunning; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Names(Shared()).size(), 11u);
  EXPECT_FALSE(fs::exists(Shared() / "S1next.dcm"));
  EXPECT_TRUE(log.Contains(u"停止历史数据导入过程。"));
  EXPECT_EQ(History(), "[Meyer]\n./P1/S1/=0\n");  // no "success"
}

TEST_F(HistoryImportTest, GroupsKeyOnTheirPathInTheDeviceFolderAndEarlierKeysStillCount) {
  Write(Export("2023/P7/S1/a.dcm"), "a");
  Write(Export("2024/P7/S1/c.dcm"), "c");
  Write(Export("old/P8/S1/d.dcm"), "d");
  // A file link that leads out of the device folder is not taken for a study.
  fs::create_symlink("/etc/hostname", Export("2024/P7/S1/host.dcm"));
  fs::create_directories(folder_.Path("lib/Settings"));
  LIniFileConfig earlier;  // as an earlier version recorded old/P8/S1
  earlier.WriteInteger(u"Meyer", u"P8S1", 0);
  earlier.SaveToFile(folder_.Wide("lib/Settings/History.ini"), true);
  Import(u"美亚");
  EXPECT_EQ(Names(Shared()), (std::set<std::string>{"S1a.dcm", "S1c.dcm"}));
  // The complete walk has looked at the earlier key: it is not walked again for it.
  EXPECT_EQ(History(), "[Meyer]\n./2023/P7/S1/=0\n./2024/P7/S1/=1\n./old/P8/S1/=2\nP8S1=0\npathkeys=TRUE\nsize=3\nsuccess=TRUE\n");
}

TEST_F(HistoryImportTest, AFailedItemLeavesTheImportIncompleteAndIsTriedAgain) {
  // Three slices in a ".ct" archive cut short in its last slice.
  for (int i = 1; i <= 3; ++i) Write(folder_.Path("content/s" + std::to_string(i) + ".dcm"), std::string(20000, 'a' + i));
  fs::create_directories(Export("P7"));
  const std::string archive = Export("P7/A.ct").string();
  ASSERT_EQ(std::system(("cd '" + folder_.Path("content").string() + "' && zip -q0 '" + archive + "' s1.dcm s2.dcm s3.dcm").c_str()), 0);
  fs::copy_file(archive, folder_.Path("whole.ct"));
  fs::resize_file(archive, 50000);
  Import(u"Vatech");
  EXPECT_FALSE(fs::exists(Shared() / "P7A"));  // nothing of the damaged archive
  EXPECT_EQ(History(), "[Vatech]\nsize=0\nsuccess=FALSE\n");

  fs::copy_file(folder_.Path("whole.ct"), archive, fs::copy_options::overwrite_existing);
  Import(u"Vatech");
  EXPECT_EQ(Names(Shared() / "P7A"), (std::set<std::string>{"s1.dcm", "s2.dcm", "s3.dcm"}));
  EXPECT_EQ(History(), "[Vatech]\n./P7/A.ct=1\nsize=1\nsuccess=TRUE\n");
}

TEST_F(HistoryImportTest, AFolderKeyNeverMatchesTheEarlierKeyOfAnotherFolder) {
  // P1 at the top and Z/P1 below: the earlier key of Z/P1 is "P1", its bare folder name.
  Write(folder_.Path("content/x.dcm"), "x");
  for (const char* archive : {"P1/a.ct", "Z/P1/d.ct"}) {
    fs::create_directories(Export(archive).parent_path());
    ASSERT_EQ(std::system(("cd '" + folder_.Path("content").string() + "' && zip -q '" + Export(archive).string() + "' x.dcm").c_str()), 0);
  }
  Import(u"Vatech");
  EXPECT_EQ(Names(Shared()), (std::set<std::string>{"P1a", "P1d"}));
  EXPECT_TRUE(fs::exists(Shared() / "P1d/x.dcm"));
  EXPECT_EQ(History(), "[Vatech]\n./P1/a.ct=1\n./Z/P1/d.ct=2\nsize=2\nsuccess=TRUE\n");
}

// An earlier version's History.ini says its import was complete, with a folder key for P7 that it
// wrote for one of the folder's two archives: which one, the key cannot tell (here A.ct, sorting
// first, was never extracted). The folder is walked once more and both arrive, the one extracted
// before for the second time; from then on the import is complete and nothing is walked again.
TEST_F(HistoryImportTest, AnEarlierCompleteImportWithAFolderKeyIsWalkedOnceMore) {
  Write(folder_.Path("content/x.dcm"), "x");
  fs::create_directories(Export("P7"));
  for (const char* archive : {"A.ct", "B.ct"})
    ASSERT_EQ(std::system(("cd '" + folder_.Path("content").string() + "' && zip -q '" + Export("P7/" + std::string(archive)).string() +
                           "' x.dcm").c_str()), 0);
  fs::create_directories(folder_.Path("lib/Settings"));
  LIniFileConfig earlier;
  earlier.WriteInteger(u"Vatech", u"P7", 1);
  earlier.WriteInteger(u"Vatech", u"size", 1);
  earlier.WriteBool(u"Vatech", u"success", true);
  earlier.SaveToFile(folder_.Wide("lib/Settings/History.ini"), true);
  // Written after both archives were in place.
  fs::last_write_time(folder_.Path("lib/Settings/History.ini"), fs::file_time_type::clock::now() + std::chrono::hours(1));
  Import(u"Vatech");
  EXPECT_EQ(Names(Shared()), (std::set<std::string>{"P7A", "P7B"}));
  EXPECT_TRUE(fs::exists(Shared() / "P7A/x.dcm"));
  EXPECT_EQ(History(), "[Vatech]\n./P7/A.ct=1\n./P7/B.ct=2\nP7=1\npathkeys=TRUE\nsize=2\nsuccess=TRUE\n");

  EmptyShared();
  CapturingLogSink log;
  Import(u"Vatech");
  EXPECT_TRUE(Names(Shared()).empty());
  EXPECT_TRUE(log.Contains(u"历史数据处理完成，共2条数据！"));
  EXPECT_FALSE(log.Contains(u"walked once more"));
}

// An earlier version keyed a folder's archives on the folder's path ("./P7") and recorded its
// import as complete; a second scan came into the folder since. The archive without a key of its
// own makes the walk go once more, and it arrives (the other one too: which of the two the folder's
// key stood for, it cannot tell); from then on nothing is walked again, for a path key of a folder
// whose archives all have keys, nor for one of a folder without archives.
TEST_F(HistoryImportTest, APathKeyOfAFolderWithAnArchiveWithoutItsOwnKeyIsWalkedOnceMore) {
  Write(folder_.Path("content/x.dcm"), "x");
  for (const char* archive : {"P7/A.ct", "P7/B.ct", "P8/C.ct"}) {
    fs::create_directories(Export(archive).parent_path());
    ASSERT_EQ(std::system(("cd '" + folder_.Path("content").string() + "' && zip -q '" + Export(archive).string() +
                           "' x.dcm").c_str()), 0);
  }
  Write(Export("P9/S1/a.dcm"), "a");
  fs::create_directories(folder_.Path("lib/Settings"));
  LIniFileConfig earlier;
  earlier.WriteInteger(u"Vatech", u"./P7", 1);
  earlier.WriteInteger(u"Vatech", u"./P8", 2);
  earlier.WriteInteger(u"Vatech", u"./P8/C.ct", 2);
  earlier.WriteInteger(u"Vatech", u"./P9/S1", 3);
  earlier.WriteInteger(u"Vatech", u"size", 3);
  earlier.WriteBool(u"Vatech", u"success", true);
  earlier.SaveToFile(folder_.Wide("lib/Settings/History.ini"), true);
  // Written after the archives were in place.
  fs::last_write_time(folder_.Path("lib/Settings/History.ini"), fs::file_time_type::clock::now() + std::chrono::hours(1));
  {
    SCOPED_TRACE("a second scan without a key");
    EmptyShared();
    CapturingLogSink log;
    Import(u"Vatech");
    EXPECT_TRUE(log.Contains(u"walked once more"));
    EXPECT_TRUE(fs::exists(Shared() / "P7B/x.dcm"));
    EXPECT_FALSE(fs::exists(Shared() / "P8C"));
    const std::string history = History();
    EXPECT_NE(history.find("./P7/A.ct="), std::string::npos) << history;
    EXPECT_NE(history.find("./P7/B.ct="), std::string::npos) << history;
    EXPECT_NE(history.find("success=TRUE"), std::string::npos) << history;
  }
  {
    SCOPED_TRACE("the next import");
    EmptyShared();
    CapturingLogSink log;
    Import(u"Vatech");
    EXPECT_TRUE(Names(Shared()).empty());
    EXPECT_FALSE(log.Contains(u"walked once more"));
  }
}

TEST_F(HistoryImportTest, AnImageConverterThatFailsLeavesTheImportIncomplete) {
  // Each vendor's image, with the side files that make it the converter's, does not decode.
  struct Case {
    const char16_t* vendor;
    const char* section;
    std::vector<std::pair<std::string, std::string>> files;
    const char* image;
  };
  const std::string ruler = "<Ruler><Resolution PixelSizeX=\"0.1\" PixelSizeY=\"0.1\"/></Ruler>";
  const Case cases[] = {
      {u"PointNix", "PointNix",
       {{"P1/pano.jpg", "no jpeg"}, {"P1/pano.cix", ruler},
        {"P1/ImageInfo.xml", "<ImageInfo><Patient Name=\"A\" Chart=\"1\"/><Images><PANO><Image FileName=\"pano.jpg\"/></PANO></Images></ImageInfo>"}},
       "P1/pano.jpg"},
      {u"GENORAY CO.LTD", "GENORAY",
       {{"S1/PANORAMA/a.jpg", "no jpeg"}, {"S1/DbStudyInfo.inf", "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=A\r\n"}},
       "S1/PANORAMA/a.jpg"},
      {u"Sirona(SIDEXIS XG 2.56)", "Sirona",
       {{"E/X/IMG.xml", "<Image><PATIENT lastname=\"Li\" firstname=\"Wei\"/></Image>"}, {"E/X/IMG.tif", "no tiff"},
        {"E/DataContainer.xml", "<DataContainer><Type>XRAY</Type><DateCreated>2019-05-21</DateCreated></DataContainer>"}},
       "E/X/IMG.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    fs::remove_all(folder_.Path("export"));
    fs::remove_all(folder_.Path("lib/Settings/History.ini"));
    for (const auto& [name, bytes] : c.files) Write(Export(name), bytes);
    for (int run = 0; run < 2; ++run) {  // not recorded as complete: the next import walks again
      CapturingLogSink log;
      Import(c.vendor);
      EXPECT_TRUE(log.Contains(u"文件处理失败：" + folder_.Wide("export/" + std::string(c.image)))) << run;
      EXPECT_EQ(History(), "[" + std::string(c.section) + "]\nsize=0\nsuccess=FALSE\n");
    }
    LMonitorDev::Shutdown();
  }
}

TEST_F(HistoryImportTest, ConvertedImagesAreNotConvertedAgainWhileABrokenOneIsRetried) {
  // Each vendor's export with a good image and a broken one: the import stays incomplete, and the
  // next one tries the broken image alone.
  struct Case {
    const char16_t* vendor;
    const char* section;
    std::vector<std::pair<std::string, std::string>> files;
    const char* picture;  // the good image, made by the picture script
    const char* goodKey;
    const char* broken;
  };
  const std::string ruler = "<Ruler><Resolution PixelSizeX=\"0.1\" PixelSizeY=\"0.1\"/></Ruler>";
  const Case cases[] = {
      {u"PointNix", "PointNix",
       {{"P1/bad.jpg", "no jpeg"}, {"P1/bad.cix", ruler}, {"P1/good.cix", ruler},
        {"P1/ImageInfo.xml", "<ImageInfo><Patient Name=\"A\" Chart=\"1\"/><Images><PANO><Image FileName=\"good.jpg\"/>"
                             "<Image FileName=\"bad.jpg\"/></PANO></Images></ImageInfo>"}},
       "P1/good.jpg:600x300:grey", "./P1/good.jpg", "P1/bad.jpg"},
      {u"GENORAY CO.LTD", "GENORAY",
       {{"S1/PANORAMA/bad.jpg", "no jpeg"}, {"S1/DbStudyInfo.inf", "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=A\r\n"}},
       "S1/PANORAMA/good.jpg:600x300:grey", "./S1/PANORAMA/good.jpg", "S1/PANORAMA/bad.jpg"},
      {u"Sirona(SIDEXIS XG 2.56)", "Sirona",
       {{"E/X/BAD.xml", "<Image><PATIENT lastname=\"Li\" firstname=\"Wei\"/></Image>"}, {"E/X/BAD.tif", "no tiff"},
        {"E/X/GOOD.xml", "<Image><PATIENT lastname=\"Li\" firstname=\"Wei\"/></Image>"},
        {"E/DataContainer.xml", "<DataContainer><Type>XRAY</Type><DateCreated>2019-05-21</DateCreated></DataContainer>"}},
       "E/X/GOOD.tif:600x300:grey", "./E/X/GOOD.xml", "E/X/BAD.xml"},
  };
  const std::string scripts = TEST_SOURCE_DIR "/tests/DeviceMonitor/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    fs::remove_all(folder_.Path("export"));
    fs::remove_all(folder_.Path("lib/Settings/History.ini"));
    EmptyShared();
    for (const auto& [name, bytes] : c.files) Write(Export(name), bytes);
    const std::string picture = Export(c.picture).string();
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + scripts + "converter_images.py' make '" + picture + "'").c_str()), 0);
    Import(c.vendor);
    EXPECT_EQ(Names(Shared()).size(), 1u);
    const std::string recorded = "[" + std::string(c.section) + "]\n" + c.goodKey + "=1\nsize=1\nsuccess=FALSE\n";
    EXPECT_EQ(History(), recorded);

    EmptyShared();
    CapturingLogSink log;
    Import(c.vendor);
    EXPECT_TRUE(Names(Shared()).empty());  // the good image is not converted again
    EXPECT_TRUE(log.Contains(u"已处理1 :" + WideString(AnsiString(c.goodKey))));
    EXPECT_TRUE(log.Contains(u"文件处理失败：" + folder_.Wide("export/" + std::string(c.broken))));
    EXPECT_EQ(History(), recorded);
    LMonitorDev::Shutdown();
  }
}

// A side file an image's converter needs cannot be read (a FIFO, a link to /dev/zero): that image
// fails, the walk goes on to the next study's image, and the import ends incomplete, for the next
// one to try the image again.
TEST_F(HistoryImportTest, AnUnreadableSideFileFailsItsImageAndTheWalkGoesOn) {
  struct Case {
    const char16_t* vendor;
    const char* section;
    const char* image;  // below a study folder
    std::pair<std::string, std::string> unreadable;
    std::vector<std::pair<std::string, std::string>> others;
  };
  const std::string ruler = "<Ruler><Resolution PixelSizeX=\"0.1\" PixelSizeY=\"0.1\"/></Ruler>";
  const Case cases[] = {
      {u"PointNix", "PointNix", "pano.jpg",
       {"ImageInfo.xml", "<ImageInfo><Patient Name=\"A\" Chart=\"1\"/><Images><PANO><Image FileName=\"pano.jpg\"/></PANO></Images></ImageInfo>"},
       {{"pano.cix", ruler}}},
      {u"GENORAY CO.LTD", "GENORAY", "S1/PANORAMA/pano.jpg", {"S1/DbStudyInfo.inf", "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=A\r\n"}, {}},
  };
  const std::string scripts = TEST_SOURCE_DIR "/tests/DeviceMonitor/";
  for (const Case& c : cases) {
    for (const device_test::Unreadable kind : {device_test::Unreadable::kFifo, device_test::Unreadable::kDeviceLink}) {
      SCOPED_TRACE(std::string(c.section) + ", " + device_test::NameOf(kind));
      fs::remove_all(folder_.Path("export"));
      fs::remove_all(folder_.Path("lib/Settings/History.ini"));
      EmptyShared();
      // P1's side file is unreadable; P2, walked after it, is whole.
      for (const char* study : {"P1", "P2"}) {
        Write(Export(study) / c.unreadable.first, c.unreadable.second);
        for (const auto& [name, bytes] : c.others) Write(Export(study) / name, bytes);
        const std::string picture = (Export(study) / c.image).string();
        fs::create_directories(fs::path(picture).parent_path());
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + scripts + "converter_images.py' make '" + picture + ":600x300:grey'").c_str()), 0);
      }
      ASSERT_TRUE(device_test::MakeUnreadable(Export("P1") / c.unreadable.first, kind));
      CapturingLogSink log;
      Import(c.vendor);
      EXPECT_TRUE(log.Contains(u"文件处理失败：" + device_test::Wide(Export("P1") / c.image)));
      EXPECT_TRUE(log.Contains(u"历史数据处理完成，共1条数据！"));
      EXPECT_FALSE(log.Contains(u"LMonitorDev::Execute"));
      EXPECT_EQ(Names(Shared()).size(), 1u);
      EXPECT_EQ(History(), "[" + std::string(c.section) + "]\n./P2/" + c.image + "=1\nsize=1\nsuccess=FALSE\n");
      LMonitorDev::Shutdown();
    }
  }
}

// A study folder the clinic's user may not list (per-user rights on a share): the walk takes the
// others, says which folder it could not read and ends incomplete; once the folder can be read, the
// next import brings what it holds.
TEST_F(HistoryImportTest, AnUnreadableFolderLeavesTheImportIncompleteUntilItCanBeRead) {
  Write(Export("P1/S1/a.dcm"), "a");
  Write(Export("P2/S1/b.dcm"), "b");
  ASSERT_EQ(::chmod(Export("P2").c_str(), 0), 0);
  {
    // The monitor's thread, started here, reads as a user who is not root.
    device_test::WithoutFileRights reader;
    CapturingLogSink log;
    Import(u"美亚");
    EXPECT_TRUE(log.Contains(u"the folder cannot be read, left for a later walk: (13)Permission denied:" +
                             folder_.Wide("export/P2/")));
    EXPECT_TRUE(log.Contains(u"1 items failed; the next import tries them again"));
    EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1a.dcm"});
    EXPECT_EQ(History(), "[Meyer]\n./P1/S1/=0\nsize=1\nsuccess=FALSE\n");

    ASSERT_EQ(::chmod(Export("P2").c_str(), 0755), 0);
    EmptyShared();
    CapturingLogSink again;
    Import(u"美亚");
    EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1b.dcm"});
    EXPECT_EQ(History(), "[Meyer]\n./P1/S1/=0\n./P2/S1/=1\nsize=2\nsuccess=TRUE\n");
    LMonitorDev::Shutdown();
  }
}

// The walk is done again while a folder stays unreadable; Vatech's last group is never recorded,
// so each walk meets its files again: one still as it was copied is not copied again, one changed
// since is.
TEST_F(HistoryImportTest, AWalkDoneAgainCopiesOnlyWhatChangedSince) {
  Write(Export("P1/S1/a.dcm"), "a");
  Write(Export("P1/S1/b.dcm"), "b");
  Write(Export("P2/S1/c.dcm"), "c");
  ASSERT_EQ(::chmod(Export("P2").c_str(), 0), 0);
  {
    device_test::WithoutFileRights reader;
    Import(u"Vatech");
    EXPECT_EQ(Names(Shared()), (std::set<std::string>{"S1a.dcm", "S1b.dcm"}));
    EXPECT_EQ(History(), "[Vatech]\nsize=0\nsuccess=FALSE\n");

    EmptyShared();
    Import(u"Vatech");
    EXPECT_TRUE(Names(Shared()).empty());

    Write(Export("P1/S1/b.dcm"), "b, written again");
    Import(u"Vatech");
    EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1b.dcm"});
    EXPECT_EQ(Read(Shared() / "S1b.dcm"), "b, written again");

    ASSERT_EQ(::chmod(Export("P2").c_str(), 0755), 0);
    EmptyShared();
    Import(u"Vatech");
    EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1c.dcm"});
    EXPECT_EQ(History(), "[Vatech]\n./P1/S1/=0\nsize=1\nsuccess=TRUE\n");
    LMonitorDev::Shutdown();
  }
}

TEST_F(HistoryImportTest, SironaExportsInFoldersNamedInGbkAreConverted) {
  // A Sirona panoramic export made in a plain folder, then moved under a patient folder named in
  // GBK, as Chinese Windows names it.
  const fs::path staging = folder_.Path("staging");
  Write(staging / "DataContainer.xml", "<DataContainer><Type>XRAY</Type><DateCreated>2019-05-21T10:22:33</DateCreated></DataContainer>");
  Write(staging / "X/IMG.xml", "<Image><PATIENT lastname=\"Li\" firstname=\"Wei\" cardid=\"C7\"/></Image>");
  const std::string scripts = TEST_SOURCE_DIR "/tests/DeviceMonitor/";
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + scripts + "converter_images.py' make '" + (staging / "X/IMG.tif").string() + ":600x300:grey'").c_str()), 0);
  const std::string move = "/usr/bin/python3 -c \"import os, sys; os.rename(sys.argv[1], os.fsencode(sys.argv[2]) + b'/' + '\\u5f20\\u4e09'.encode('gbk'))\" '" +
                           staging.string() + "' '" + folder_.Path("export").string() + "'";
  ASSERT_EQ(std::system(move.c_str()), 0);
  CapturingLogSink log;
  Import(u"Sirona(SIDEXIS XG 2.56)");
  EXPECT_EQ(Names(Shared()).size(), 1u);
  EXPECT_FALSE(log.Contains(u"文件处理失败"));
  EXPECT_EQ(History(), "[Sirona]\n./%D5%C5%C8%FD/X/IMG.xml=1\nsize=1\nsuccess=TRUE\n");
}

TEST_F(HistoryImportTest, StopThenStartDuringAStepEndsTheOldWalk) {
  // A Stop and a Start for another vendor come while the Meyer import waits for uploads.
  CapturingLogSink log;
  LMonitorDev* monitor = StartedInTheUploadWait(log);
  monitor->Stop();
  ASSERT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), u"<DICOM>", true));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (monitor->historyRequested && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(monitor->historyRequested);
  // The DICOM import walked the whole tree itself; the Meyer section never says complete.
  EXPECT_EQ(History(), "[DICOM]\n./P1/S1/=0\n./P2/S1/=1\nsize=2\nsuccess=TRUE\n[Meyer]\n./P1/S1/=0\n");
  EXPECT_EQ(Names(Shared()).size(), 12u);
}

// A log that throws once, from the record announcing the import: an exception inside it.
class ThrowingOnceLogSink : public CapturingLogSink {
 public:
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    CapturingLogSink::Write(level, tag, text);
    if (!thrown_ && text.Contains(u"启动历史数据导入")) {
      thrown_ = true;
      throw std::runtime_error("log full");
    }
  }

 private:
  std::atomic<bool> thrown_{false};
};

// A log that goes on writing a file once the walk has looked at the files still being written,
// as the device does while the walk waits.
class DeviceWritingLogSink : public CapturingLogSink {
 public:
  explicit DeviceWritingLogSink(fs::path file) : file_(std::move(file)) {}
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    CapturingLogSink::Write(level, tag, text);
    if (text.Contains(u"may still be written")) std::ofstream(file_, std::ios::app) << ", second half";
  }

 private:
  fs::path file_;
};

TEST_F(HistoryImportTest, AFileStillBeingWrittenIsLeftForTheNextImport) {
  Write(Export("P7/S1/a.dcm"), "a");
  // Still being written: its time lies ahead, and it grows while the walk waits.
  Write(Export("P7/S1/b.dcm"), "first half");
  fs::last_write_time(Export("P7/S1/b.dcm"), fs::file_time_type::clock::now() + std::chrono::hours(1));
  Write(Export("P8/S1/c.dcm"), "c");
  {
    DeviceWritingLogSink log(Export("P7/S1/b.dcm"));
    Import(u"美亚");
    EXPECT_TRUE(log.Contains(u"left for the next import: " + folder_.Wide("export/P7/S1/b.dcm")));
  }
  EXPECT_EQ(Names(Shared()), (std::set<std::string>{"S1a.dcm", "S1c.dcm"}));
  EXPECT_EQ(History(), "[Meyer]\n./P8/S1/=1\nsize=2\nsuccess=FALSE\n");

  // Written to its end: the next import copies it whole and records its group; the group's file
  // copied already and unchanged since is not copied again.
  EmptyShared();
  Import(u"美亚");
  EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1b.dcm"});
  std::ifstream in(Shared() / "S1b.dcm");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "first half, second half");
  EXPECT_EQ(History(), "[Meyer]\n./P7/S1/=0\n./P8/S1/=1\nsize=2\nsuccess=TRUE\n");
}

TEST_F(HistoryImportTest, FilesDatedAheadThatStayTheSameAreImported) {
  // A device whose clock runs ahead dates every file in the future: unchanged over the settle
  // time, they are whole, and the walk takes them all at its first import.
  for (int i = 0; i < 10; ++i) {
    const fs::path file = Export("P" + std::to_string(i) + "/S1/a" + std::to_string(i) + ".dcm");
    Write(file, "a");
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }
  CapturingLogSink log;
  Import(u"美亚");
  EXPECT_EQ(Names(Shared()).size(), 10u);
  EXPECT_FALSE(log.Contains(u"left for the next import"));
  EXPECT_TRUE(log.Contains(u"历史数据处理完成，共10条数据！"));
  EXPECT_NE(History().find("success=TRUE"), std::string::npos) << History();
}

TEST_F(HistoryImportTest, AnExceptionInTheImportIsLoggedAndTheMonitorLivesOn) {
  Write(Export("P7/S1/a.dcm"), "a");
  LMonitorDev* monitor = nullptr;
  {
    ThrowingOnceLogSink log;
    monitor = Import(u"美亚");
    EXPECT_TRUE(log.Contains(u"LMonitorDev::Execute")) << "no exception reached the thread";
    EXPECT_TRUE(Names(Shared()).empty());
  }
  EXPECT_EQ(LMonitorDev::GetInstance(), monitor);
  Import(u"美亚");  // the same thread takes the next request
  EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1a.dcm"});
}

TEST_F(HistoryImportTest, AnUnreadableHistoryCountsAsEmpty) {
  // A History.ini that cannot be read (here a folder of that name): the import runs as on a first start.
  fs::create_directories(folder_.Path("lib/Settings/History.ini"));
  Write(Export("P7/S1/a.dcm"), "a");
  CapturingLogSink log;
  Import(u"美亚");
  EXPECT_EQ(Names(Shared()), std::set<std::string>{"S1a.dcm"});
  EXPECT_TRUE(log.Contains(u"历史数据处理完成，共1条数据！"));
  EXPECT_FALSE(log.Contains(u"LMonitorDev::Execute"));
}

TEST_F(HistoryImportTest, FolderNamesThatAreNotUtf8AreKeptAsBytes) {
  ASSERT_TRUE(MakeGbkPatientFolder());
  Import(u"美亚");
  const std::string check = "/usr/bin/python3 -c \"import os, sys; sys.exit(os.listdir(os.fsencode(sys.argv[1])) != ['\\u5f20\\u4e09'.encode('gbk') + b'a.dcm'])\" '" +
                            Shared().string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
  // The GBK bytes of the key are written so that a UTF-16 reader takes the file.
  const std::string recorded = "[Meyer]\n./P7/%D5%C5%C8%FD/=0\nsize=1\nsuccess=TRUE\n";
  EXPECT_EQ(History(), recorded);
  // Recorded under a key that reads back: the next import after a reset copies nothing again.
  EmptyShared();
  LMonitorDev::GetInstance()->resetHistory = true;
  Import(u"美亚");
  EXPECT_TRUE(Names(Shared()).empty());
  EXPECT_EQ(History(), recorded);
}

TEST_F(HistoryImportTest, KeysWithBytesThatAreNotUtf8FromAnEarlierVersionStillCount) {
  ASSERT_TRUE(MakeGbkPatientFolder());
  fs::create_directories(folder_.Path("lib/Settings"));
  LIniFileConfig earlier;  // the bytes as lone surrogates, as an earlier version wrote the key
  earlier.WriteInteger(u"Meyer", FromOsPath("./P7/\xD5\xC5\xC8\xFD/"), 0);
  earlier.SaveToFile(folder_.Wide("lib/Settings/History.ini"), true);
  Import(u"美亚");
  EXPECT_TRUE(Names(Shared()).empty());
  EXPECT_EQ(History(), "[Meyer]\n./P7/%D5%C5%C8%FD/=0\nsize=1\nsuccess=TRUE\n");
}

}  // namespace
