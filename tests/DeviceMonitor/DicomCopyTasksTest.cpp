// The DICOM copy tasks and the Sirona 4 tasks of the device monitor, on scratch folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "SpecialEntry.h"
#include "Strandel/MonitorDev.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using device_test::Names;
using device_test::Read;
using device_test::Write;

namespace fs = std::filesystem;

// A single-frame DICOM image made by pydicom.
void WriteImage(const fs::path& path) {
  fs::create_directories(path.parent_path());
  const std::string script = std::string(TEST_SOURCE_DIR) + "/tests/DeviceMonitor/slice_sources.py";
  // ASSERT_EQ leaves only this helper when the script fails: the test is marked failed, but its
  // caller runs on to the next statement. The single quotes keep a path with spaces together as
  // one shell argument.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' make '" + path.string() + "' 1 4 4 1.2.3.9").c_str()), 0);
}

// Scratch folders plus the one LMonitorDev instance the tests reach through GetInstance. gtest
// builds a new fixture for each test, so a test sees only the files it wrote itself, while the
// monitor has to be shut down by hand.
class DicomCopyTasksTest : public ::testing::Test {
 protected:
  DicomCopyTasksTest() { PrepareMonitorFolders(folder_); }
  // Runs before folder_ is destroyed, since members go after the destructor body; the monitor is
  // therefore shut down while its folders still exist. Both calls are static and act on state that
  // outlives the fixture.
  ~DicomCopyTasksTest() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
  }
  // Gives back the monitor configured for one vendor but no longer running. A test that changes
  // the vendor calls Shutdown before it comes here again. The start is checked with EXPECT_TRUE
  // because the ASSERT macros cannot be used in a function that returns a value.
  LMonitorDev* Started(const char16_t* vendor) {
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    EXPECT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), vendor, false));
    // The methods are called directly: no watcher or timer acts on the files the test writes.
    monitor->Stop();
    monitor->HistoryRecord().LoadHistory();
    return monitor;
  }
  WideString Folder(const std::string& relative) { return folder_.Wide(relative); }
  fs::path Shared() { return folder_.Path("shared"); }

  TempFolder folder_;
};

TEST_F(DicomCopyTasksTest, RealTimeCopiesTakeTheVendorsExtensions) {
  // The copy's name is the last folder's name put in front of the file's: export/P7/S1 and IMG001
  // give S1IMG001, and a name without extension gains ".dcm". An existing extension keeps its
  // case, as b.DCM shows.
  struct Case {
    const char16_t* vendor;
    const char* folder;
    const char* file;
    const char* copy;  // name in the shared folder, null when the file is ignored
  };
  const Case cases[] = {
      {u"美亚", "export/P7/S1", "IMG001", "S1IMG001.dcm"},
      {u"美亚", "export/P7/S1", "x.bmp", nullptr},
      {u"美亚", "export/P7/S1", "b.DCM", "S1b.DCM"},
      {u"Carestream(CS Imaging 7.0)", "export/P7/S1", "a.sc", "S1a.sc"},
      {u"Carestream(CS Imaging 7.0)", "export/P7/S1", "a.pano", "S1a.pano"},
      {u"Carestream(CS Imaging 7.0)", "export/P7/S1", "IMG002", nullptr},
      {u"GENORAY CO.LTD", "export/P9/S2", "g.dcm", "S2g.dcm"},
      {u"Vatech", "export/P9/S3", "v.dcm", "S3v.dcm"},
      {u"Vatech", "export/P9/S3", "v.ct", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string content = std::string("content of ") + c.folder + "/" + c.file;
    Write(folder_.Path(c.folder) / c.file, content);
    LMonitorDev* monitor = Started(c.vendor);
    // Read after the start, so the checks below hold whether or not a restart sets the counter
    // back.
    const int32_t before = monitor->realTimeCount;
    WideString file;
    file.AssignUtf8(c.file, -1);
    monitor->TaskDCM(Folder(c.folder), file);
    if (c.copy) {
      EXPECT_EQ(Read(Shared() / c.copy), content);
      EXPECT_EQ(monitor->realTimeCount, before + 1);
    } else {
      EXPECT_EQ(monitor->realTimeCount, before);
    }
    LMonitorDev::Shutdown();
  }
  // The shared folder is not emptied between cases, so this listing covers all nine at once: six
  // copies and nothing from the three ignored files, x.bmp, IMG002 and v.ct.
  EXPECT_EQ(Names(Shared()), (std::set<std::string>{"S1IMG001.dcm", "S1b.DCM", "S1a.sc", "S1a.pano", "S2g.dcm", "S3v.dcm"}));
}

TEST_F(DicomCopyTasksTest, FilesTooHighInTheTreeAndOtherExtensionsAreIgnoredSilently) {
  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"美亚");
  // "/export" has the empty part before its "/" and "export": two parts, like "D:\export".
  monitor->TaskDCM(u"/export", u"a.dcm");
  // A closing slash adds no level: this folder is still too high. Since no a.dcm is written in it,
  // an empty shared folder alone could not tell a refusal from a failed copy, which is why the log
  // is looked at too.
  monitor->TaskDCM(u"/export/", u"a.dcm");
  monitor->ProcessDCM(u"/export", u"a.dcm");
  // The history method does not take the real-time-only extension; it is refused before the
  // history record is consulted.
  LMonitorDev::Shutdown();
  monitor = Started(u"Carestream(CS Imaging 7.0)");
  // This file does exist, and the real-time method takes a.sc for the same vendor in the test
  // above, so only the history method's own choice of extensions can keep it out.
  Write(folder_.Path("export/P7/S1/a.sc"), "sc");
  monitor->ProcessDCM(Folder("export/P7/S1"), u"a.sc");
  EXPECT_TRUE(Names(Shared()).empty());
  EXPECT_EQ(monitor->groupKey, u"");
  EXPECT_FALSE(log.Contains(u"TaskDCM"));
}

TEST_F(DicomCopyTasksTest, EqualNamesFromDifferentParentsBothArrive) {
  // The two sources share both the last folder and the file name, so the plain rule would give
  // S1x.dcm twice; only the folder above them, A or B, tells them apart.
  Write(folder_.Path("export/A/S1/x.dcm"), "from A");
  Write(folder_.Path("export/B/S1/x.dcm"), "from B");
  LMonitorDev* monitor = Started(u"<DICOM>");
  monitor->TaskDCM(Folder("export/A/S1"), u"x.dcm");
  monitor->TaskDCM(Folder("export/B/S1"), u"x.dcm");
  std::set<std::string> names = Names(Shared());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(Read(Shared() / "S1x.dcm"), "from A");
  std::string other;
  // The first copy keeps the plain name. The second one's name is not fixed by the test, so it is
  // found as the one that is left over.
  for (const std::string& name : names)
    if (name != "S1x.dcm") other = name;
  EXPECT_EQ(Read(Shared() / other), "from B");
  EXPECT_EQ(fs::path(other).extension(), ".dcm");  // still taken by scans for ".dcm"

  // Copying either source again (written anew) replaces its own copy: no third file.
  Write(folder_.Path("export/A/S1/x.dcm"), "from A");
  Write(folder_.Path("export/B/S1/x.dcm"), "from B");
  monitor->TaskDCM(Folder("export/A/S1"), u"x.dcm");
  monitor->TaskDCM(Folder("export/B/S1"), u"x.dcm");
  EXPECT_EQ(Names(Shared()), names);
  // Replacing a copy counts like making one: two first copies and two repeats give 4.
  EXPECT_EQ(monitor->realTimeCount, 4);

  // Met again unchanged (a folder task's walk), neither is copied again.
  fs::remove_all(Shared());
  // With the copies gone, a renewed copy would show up at once. The skip thus does not depend on a
  // copy still lying in the shared folder.
  fs::create_directories(Shared());
  monitor->TaskDCM(Folder("export/A/S1"), u"x.dcm");
  monitor->TaskDCM(Folder("export/B/S1"), u"x.dcm");
  EXPECT_TRUE(Names(Shared()).empty());
}

TEST_F(DicomCopyTasksTest, AFailedCopyIsLoggedWithItsSourceAndNotCounted) {
  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"<DICOM>");
  // The folder export/P7/S1 is never created, so the name passes the extension check and the copy
  // itself fails.
  monitor->TaskDCM(Folder("export/P7/S1"), u"gone.dcm");
  EXPECT_EQ(monitor->realTimeCount, 0);
  bool logged = false;
  // Level, tag and path must meet in the same record; matches spread over several records would
  // not do.
  for (const auto& r : log.Records())
    if (r.level == 2 && r.tag == u"TaskDCM" && r.text.Contains(u":" + Folder("export/P7/S1/gone.dcm"))) logged = true;
  EXPECT_TRUE(logged);
  // No temporary file is left behind.
  EXPECT_TRUE(Names(Shared()).empty());
}

TEST_F(DicomCopyTasksTest, SironaFourCopiesImagesAndRecordsThemByLowerCasePath) {
  WriteImage(folder_.Path("export/P7/IMG.DCM"));
  Write(folder_.Path("export/P7/NOEXT"), "no extension");
  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Sirona(SIDEXIS 4)");
  EXPECT_TRUE(monitor->TestSirona4DCM(Folder("export/P7"), u"IMG.DCM"));
  EXPECT_EQ(Read(Shared() / "IMG.DCM"), Read(folder_.Path("export/P7/IMG.DCM")));
  EXPECT_FALSE(monitor->TestSirona4DCM(Folder("export/P7"), u"NOEXT"));
  // Turning down a file without an extension is no failure: the call returns false, yet the
  // message that a missing source produces stays out of the log.
  EXPECT_FALSE(log.Contains(u"文件处理失败"));
  fs::remove(Shared() / "IMG.DCM");

  // The history method: recorded under the lower-cased full path, skipped the next time, taken
  // again from another folder.
  EXPECT_TRUE(monitor->Sirona4DCM(Folder("export/P7"), u"IMG.DCM"));
  // The image was already copied through TestSirona4DCM above, and still the history method takes
  // it: the real-time call leaves no entry that would make this one skip.
  EXPECT_TRUE(fs::exists(Shared() / "IMG.DCM"));
  fs::remove(Shared() / "IMG.DCM");
  EXPECT_TRUE(monitor->Sirona4DCM(Folder("export/P7"), u"IMG.DCM"));
  // A skipped file still returns true, so the result alone does not tell a copy from a skip; the
  // missing file does.
  EXPECT_FALSE(fs::exists(Shared() / "IMG.DCM"));
  EXPECT_TRUE(log.Contains(u"已处理0 :" + Folder("export/P7/IMG.DCM").LowerCase()));
  fs::create_directories(folder_.Path("export/P8"));
  // Same name and same bytes, only another folder. That it is taken shows the record goes by the
  // path, not by the name or the content.
  fs::copy_file(folder_.Path("export/P7/IMG.DCM"), folder_.Path("export/P8/IMG.DCM"));
  EXPECT_TRUE(monitor->Sirona4DCM(Folder("export/P8"), u"IMG.DCM"));
  EXPECT_TRUE(fs::exists(Shared() / "IMG.DCM"));

  const std::string ini = folder_.Path("lib/Settings/History.ini").string();
  // The script decodes the file as UTF-16 and prints three truth values in order: the section is
  // there, the P7 key is there, the P8 key is there.
  const std::string keys = "/usr/bin/python3 -c \"import sys; t=open(sys.argv[1],encoding='utf-16').read(); "
                           "print('[Sirona4]' in t, sys.argv[2] in t, sys.argv[3] in t)\" '" +
                           ini + "' '" + std::string(Folder("export/P7/IMG.DCM").LowerCase().ToUtf8()) + "=0' '" +
                           std::string(Folder("export/P8/IMG.DCM").LowerCase().ToUtf8()) + "=0'";
  FILE* pipe = ::popen(keys.c_str(), "r");
  char line[64] = {};
  ASSERT_NE(pipe, nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  ::pclose(pipe);
  // fgets keeps the line end, so the expected text carries it too.
  EXPECT_STREQ(line, "True True True\n");
}

// A device folder's entry that is not a regular file is turned down at once by the readers that
// open export files by name (Kavo volumes, Sirona 4 objects), and an image after it is taken.
TEST_F(DicomCopyTasksTest, DeviceReadersTurnDownEntriesThatAreNoFilesWithoutWaiting) {
  LMonitorDev* monitor = Started(u"Sirona(SIDEXIS 4)");
  fs::create_directories(folder_.Path("export/P7"));
  for (const SpecialKind kind : AllSpecialKinds()) {
    SCOPED_TRACE(SpecialKindName(kind));
    {
      // The inner block ends the lifetime of both entries before the proper image is written into
      // the same folder.
      SpecialEntry volume(folder_.Path("export/P7/VOLUME").string(), kind);
      SpecialEntry image(folder_.Path("export/P7/X.dcm").string(), kind);
      ASSERT_TRUE(volume.Made() && image.Made());
      // Opening a FIFO for reading blocks until some writer opens it, so a reader that merely
      // opened the name could hang here. The time limit turns that into a failed check.
      EXPECT_TRUE(EndsWithin(20000, [&] {
        EXPECT_FALSE(monitor->ProcessKavo(Folder("export/P7"), u"VOLUME"));
        EXPECT_FALSE(monitor->TestSirona4DCM(Folder("export/P7"), u"X.dcm"));
      }));
      EXPECT_FALSE(volume.ReaderReleased()) << "the Kavo reader waited on the FIFO";
      EXPECT_FALSE(image.ReaderReleased()) << "the Sirona 4 reader waited on the FIFO";
      EXPECT_TRUE(Names(Shared()).empty());
    }
    WriteImage(folder_.Path("export/P7/IMG.DCM"));
    EXPECT_TRUE(monitor->TestSirona4DCM(Folder("export/P7"), u"IMG.DCM"));
    EXPECT_EQ(Names(Shared()), std::set<std::string>{"IMG.DCM"});
    // Removed so that the next kind's check for an empty shared folder starts from nothing.
    fs::remove(Shared() / "IMG.DCM");
  }
}

// An entry that is no regular file, named like an image the vendor's study file lists, reaches the
// image converters with its side files in place: its time is read without opening it, and the
// image reader turns it down, so the tick that met it goes on.
TEST_F(DicomCopyTasksTest, ImageConvertersTurnDownAListedImageThatIsNoFileWithoutWaiting) {
  device_test::Write(folder_.Path("export/P7/pano.cix"), "<Ruler><Resolution PixelSizeX=\"0.1\" PixelSizeY=\"0.1\"/></Ruler>");
  device_test::Write(folder_.Path("export/P7/ImageInfo.xml"),
                     "<ImageInfo><Patient Name=\"A\" Chart=\"42\"/><Images><PANO><Image FileName=\"pano.jpg\"/></PANO>"
                     "</Images></ImageInfo>");
  // For this vendor the study file lies one level above the image's folder, PANORAMA; for the
  // other one the side files sit beside the image.
  device_test::Write(folder_.Path("export/P8/DbStudyInfo.inf"), "[DB_STUDY_INFO]\r\nSTUDY_INFO_FIRST_NAME=A\r\nIDX_STUDY=7\r\n");
  fs::create_directories(folder_.Path("export/P8/PANORAMA"));
  struct Case {
    const char16_t* vendor;
    std::string folder;  // the image's
    // A pointer to member lets both converters go through the same loop and the same checks.
    LConversion (LMonitorDev::*convert)(WideString, WideString);
  };
  for (const Case& c : {Case{u"PointNix", "export/P7", &LMonitorDev::PointNixJpg2Dcm},
                        Case{u"GENORAY CO.LTD", "export/P8/PANORAMA", &LMonitorDev::GENORAYJpg2Dcm}}) {
    LMonitorDev* monitor = Started(c.vendor);
    for (const SpecialKind kind : AllSpecialKinds()) {
      SCOPED_TRACE(std::string(SpecialKindName(kind)) + " " + c.folder);
      SpecialEntry image(folder_.Path(c.folder + "/pano.jpg").string(), kind);
      ASSERT_TRUE(image.Made());
      // The operator ->* binds more loosely than a call, so the parentheses around
      // monitor->*c.convert are required.
      EXPECT_TRUE(EndsWithin(20000, [&] { EXPECT_FALSE((monitor->*c.convert)(Folder(c.folder), u"pano.jpg")); }));
      EXPECT_FALSE(image.ReaderReleased()) << "a reader waited on the FIFO";
      EXPECT_TRUE(Names(Shared()).empty());
    }
    LMonitorDev::Shutdown();
  }
}

TEST_F(DicomCopyTasksTest, SironaFourCopiesOfEqualNamesFromTwoFoldersBothArrive) {
  // Plain text is enough here: a .dcm file that is no readable image is still copied as it is. The
  // differing texts show later whose copy arrived.
  Write(folder_.Path("export/P7/IMG1.dcm"), "patient seven");
  Write(folder_.Path("export/P8/IMG1.dcm"), "patient eight");
  Write(folder_.Path("export/P9/IMG1.dcm"), "patient nine");
  LMonitorDev* monitor = Started(u"Sirona(SIDEXIS 4)");
  EXPECT_TRUE(monitor->TestSirona4DCM(Folder("export/P7"), u"IMG1.dcm"));
  EXPECT_TRUE(monitor->TestSirona4DCM(Folder("export/P8"), u"IMG1.dcm"));
  // The history method and the real-time one must agree on how names are kept apart, or this copy
  // would overwrite one of the two before it.
  EXPECT_TRUE(monitor->Sirona4DCM(Folder("export/P9"), u"IMG1.dcm"));
  EXPECT_TRUE(monitor->TestSirona4DCM(Folder("export/P8"), u"IMG1.dcm"));  // the same source again: replaced
  std::set<std::string> contents;
  for (const std::string& name : Names(Shared())) contents.insert(Read(Shared() / name));
  EXPECT_EQ(contents, (std::set<std::string>{"patient seven", "patient eight", "patient nine"}));
  // The set of contents hides duplicates: a second copy of "patient eight" would leave it
  // unchanged. Only the number of files shows that the repeated call replaced its own copy, four
  // calls giving three files.
  EXPECT_EQ(Names(Shared()).size(), 3u);
  EXPECT_EQ(Read(Shared() / "IMG1.dcm"), "patient seven");
}

TEST_F(DicomCopyTasksTest, SironaFourCopyFailureIsReported) {
  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Sirona(SIDEXIS 4)");
  EXPECT_FALSE(monitor->TestSirona4DCM(Folder("export/P7"), u"gone.dcm"));
  EXPECT_TRUE(log.Contains(u"文件处理失败：" + Folder("export/P7/gone.dcm").LowerCase()));
  EXPECT_FALSE(monitor->Sirona4DCM(Folder("export/P7"), u"gone.dcm"));
  // A failed file must stay out of the history, otherwise the next run would skip it and it would
  // never arrive.
  EXPECT_FALSE(monitor->HistoryRecord().IsImported(Folder("export/P7/gone.dcm").LowerCase()));
}

}  // namespace

namespace {

// Collects a command's standard output. If the pipe cannot be opened the text stays empty, and the
// exit status is not passed on, so callers have to look for text they expect rather than rely on
// an error.
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
  }
  return text;
}

void MakeVolume(const fs::path& path, int frames) {
  fs::create_directories(path.parent_path());
  const std::string script = std::string(TEST_SOURCE_DIR) + "/tests/DeviceMonitor/volume_sources.py";
  // The cd takes effect only in the child shell, and && makes a failed cd fail the whole command.
  // TEST_SOURCE_DIR has to be a string literal, as it is joined to its neighbours at compile time.
  ASSERT_EQ(std::system(("cd '" TEST_SOURCE_DIR "/tests/DeviceMonitor' && /usr/bin/python3 '" + script + "' make xray3d '" +
                         path.string() + "' " + std::to_string(frames) + " 8 8")
                            .c_str()),
            0);
}

TEST_F(DicomCopyTasksTest, SironaFourVolumesBecomeCtSlices) {
  // The two volumes sit on either side of the limit: 100 frames become 100 slices, 99 frames are
  // refused.
  MakeVolume(folder_.Path("export/P7/VOL.DCM"), 100);
  MakeVolume(folder_.Path("export/P8/SHORT.DCM"), 99);
  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Sirona(SIDEXIS 4)");
  EXPECT_TRUE(monitor->TestSirona4DCM(Folder("export/P7"), u"VOL.DCM"));
  const std::set<std::string> slices = Names(Shared());
  EXPECT_EQ(slices.size(), 100u);
  EXPECT_EQ(slices.count("VOL.DCM"), 0u);  // no copy of the volume
  EXPECT_TRUE(log.Contains(u"处理成功0 :" + Folder("export/P7/VOL.DCM").LowerCase() + u"..."));
  // Prints just the SOP class, the rescale intercept and the rescale slope of the slice whose name
  // sorts first.
  const std::string dump = Output("dcmdump -q +P 0008,0016 +P 0028,1052 +P 0028,1053 '" + (Shared() / *slices.begin()).string() + "'");
  EXPECT_NE(dump.find("=CTImageStorage"), std::string::npos) << dump;
  // The bracket is left open on purpose of matching: a value written as -1024 or as -1024.0 is
  // found alike, and the slope below is matched the same way.
  EXPECT_NE(dump.find("[-1024"), std::string::npos) << dump;
  EXPECT_NE(dump.find("(0028,1053) DS [1"), std::string::npos) << dump;

  // Clears away the 100 slices, so that what the shared folder holds afterwards can only come from
  // the short volume.
  fs::remove_all(Shared());
  fs::create_directories(Shared());
  // A volume with too few frames is not passed on as an ordinary image either: nothing is written,
  // the failure is logged, and no history entry is made.
  EXPECT_FALSE(monitor->Sirona4DCM(Folder("export/P8"), u"SHORT.DCM"));
  EXPECT_TRUE(Names(Shared()).empty());
  EXPECT_TRUE(log.Contains(u"文件处理失败：" + Folder("export/P8/SHORT.DCM").LowerCase()));
  EXPECT_FALSE(monitor->HistoryRecord().IsImported(Folder("export/P8/SHORT.DCM").LowerCase()));
}

}  // namespace
