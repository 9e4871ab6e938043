/*
 * Runs the device monitor's archive handling on real zip files that the tests build in a scratch
 * folder. Three ways in are covered: the real-time task methods, the history methods, and the
 * extraction called directly. The results are read from the shared folder, the monitor's counters,
 * the captured log and History.ini. A test lays out its archives, and any earlier History.ini,
 * before it starts the monitor, because the start loads the history. The monitor, its library
 * folder and the archive limits are shared by the whole process, so the fixture puts them back
 * after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ArchiveExtract.h"
#include "CapturingLogSink.h"
#include "MonitorFolders.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/IniFileConfig.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using device_test::Shell;
using device_test::Wide;
using device_test::Write;

namespace fs = std::filesystem;

// Both tools must be found, or the calling test is skipped rather than failed. Only the exit
// status counts, so the paths that command -v prints are thrown away.
bool HaveZipTools() { return Shell("command -v zip >/dev/null && command -v unzip >/dev/null"); }

// A monitor started on a scratch export and shared folder (the watcher is a copy of Faldmere).
class ArchiveTasksTest : public ::testing::Test {
 protected:
  ArchiveTasksTest() {
    PrepareMonitorFolders(folder_);
  }
  // The monitor is ended first, so the library folder and the limits do not change under a running
  // one. This also runs after a failed ASSERT or a skip, so limits lowered by one test do not
  // reach the next.
  ~ArchiveTasksTest() override {
    LMonitorDev::Shutdown();
    LMonitorDev::SetLibraryFolder(u"");
    SetArchiveLimits(LArchiveLimits());
  }
  // Uses EXPECT_TRUE because a fatal ASSERT can only return from a void function. A failed start
  // is therefore recorded while the test carries on with the pointer.
  LMonitorDev* Started(const char16_t* vendor) {
    LMonitorDev* monitor = LMonitorDev::GetInstance();
    EXPECT_TRUE(monitor->Start(folder_.Wide("export"), folder_.Wide("shared"), vendor, false));
    // The history methods run here on the test's thread, not the monitor's: no history request is
    // made (the monitor's thread would take it), so their waits for uploads return at once.
    monitor->HistoryRecord().LoadHistory();
    return monitor;
  }
  // Gives History.ini as UTF-8 so a test can compare the whole text, key order and line ends
  // included. A missing file reads as no bytes and gives "", which is how a test sees that nothing
  // was recorded.
  std::string History() {
    std::ifstream in(folder_.Path("lib/Settings/History.ini"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 2) return "";
    // The first two bytes are skipped and the rest is taken as 16-bit units in the machine's own
    // byte order: 42 bytes give (42 - 2) / 2 = 20 units.
    const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    return WideString(text).ToUtf8();
  }

  // Being a member, it is destroyed only after the destructor's body, so the scratch folders
  // outlive the monitor that works in them.
  TempFolder folder_;
};

// Takes what unzip makes of the same archive as the reference, so folder names, Chinese names and
// contents are all judged by a second implementation.
TEST_F(ArchiveTasksTest, CtArchiveExtractsAsUnzipDoes) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  const fs::path content = folder_.Path("content");
  Write(content / "slices/0001.dcm", "slice one");
  Write(content / "slices/\xE5\xBD\xB1\xE5\x83\x8F/0002.dcm", "slice two");  // a folder named in Chinese
  Write(content / "\xE4\xBD\x93\xE7\xA7\xAF.raw", std::string(100000, 'v'));
  fs::create_directories(folder_.Path("export/P7"));
  // Packing from inside the folder gives the entries relative names; packed from elsewhere, they
  // would carry the scratch path into the shared folder.
  ASSERT_TRUE(Shell("cd '" + content.string() + "' && zip -qr '" + folder_.Path("export/P7/A.CT").string() + "' ."));
  ASSERT_TRUE(Shell("unzip -qo '" + folder_.Path("export/P7/A.CT").string() + "' -d '" + folder_.Path("reference").string() + "'"));
  // The copy is a perfectly good archive, so only its name can be the reason it is passed over.
  fs::copy_file(folder_.Path("export/P7/A.CT"), folder_.Path("export/P7/a.ct.bak"));

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Vatech");
  monitor->TaskCT(folder_.Wide("export/P7"), u"a.ct.bak");
  // The destination is the patient folder's name joined to the archive's name without its last
  // extension: a.ct.bak would have given P7a.ct, as A.CT gives P7A below.
  EXPECT_FALSE(fs::exists(folder_.Path("shared/P7a.ct")));
  monitor->TaskCT(folder_.Wide("export/P7"), u"A.CT");
  // A recursive diff fails on a file missing from either side as well as on differing bytes, so
  // extra files left in the shared folder would show too.
  EXPECT_TRUE(Shell("diff -r '" + folder_.Path("reference").string() + "' '" + folder_.Path("shared/P7A").string() + "'"));
  EXPECT_EQ(monitor->realTimeCount.load(), 1);
  // The log gives the path in lower case, while the folder made from the same name keeps its
  // capitals (P7A).
  EXPECT_TRUE(log.Contains(u"处理成功:" + folder_.Wide("export/P7/a.ct").LowerCase() + u"..."));
}

TEST_F(ArchiveTasksTest, CtHistoryRecordsEachArchiveOfAFolder) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  // Two scans of one patient: different archives in one folder.
  Write(folder_.Path("content/A/x.dcm"), "first scan");
  Write(folder_.Path("content/B/y.dcm"), "second scan");
  fs::create_directories(folder_.Path("export/P7"));
  for (const char* scan : {"A", "B"})
    ASSERT_TRUE(Shell("cd '" + folder_.Path("content/" + std::string(scan)).string() + "' && zip -qr '" +
                      folder_.Path("export/P7/" + std::string(scan) + ".ct").string() + "' ."));
  // Plain text under a .ct name: it must be logged as failed, left out of the count and given no
  // key, so that a later import tries it again.
  Write(folder_.Path("export/P8/broken.ct"), "not an archive at all");

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Vatech");
  monitor->ProcessCT(folder_.Wide("export/P7/"), u"A.ct");
  monitor->ProcessCT(folder_.Wide("export/P7/"), u"B.ct");
  monitor->ProcessCT(folder_.Wide("export/P8/"), u"broken.ct");
  EXPECT_TRUE(fs::exists(folder_.Path("shared/P7A/x.dcm")));
  EXPECT_TRUE(fs::exists(folder_.Path("shared/P7B/y.dcm")));
  EXPECT_EQ(monitor->historyCount.load(), 2);
  // The value beside each key is the running count with that archive included: 1 for A.ct, then 2
  // for B.ct.
  EXPECT_EQ(History(), "[Vatech]\r\n./P7/A.ct=1\r\n./P7/B.ct=2\r\n");
  EXPECT_TRUE(log.Contains(u"文件处理失败：" + folder_.Wide("export/P8/broken.ct").LowerCase()));

  // The next import (after a reset) extracts neither again.
  fs::remove_all(folder_.Path("shared/P7B"));
  // Reading History.ini back makes the record on disk, not what the monitor remembers, decide that
  // B.ct is done. Its output was removed just before, so a second extraction would be visible.
  monitor->HistoryRecord().LoadHistory();
  monitor->ProcessCT(folder_.Wide("export/P7/"), u"B.ct");
  EXPECT_FALSE(fs::exists(folder_.Path("shared/P7B")));
  // An archive that is passed over still moves the count on: two were extracted, so this one is
  // logged as 3.
  EXPECT_TRUE(log.Contains(u"已处理3 :./P7/B.ct"));
}

// An earlier version keyed a folder's archives on the folder, extracting the first it met and
// passing the others over. The key stands for an archive only when the folder held that one
// archive alone when History.ini was last written; with two (say the one never extracted sorts
// first), each is extracted, the one taken before once more: no scan is lost to the key.
TEST_F(ArchiveTasksTest, AnEarlierFolderRecordStandsOnlyForTheArchiveTheFolderHeldAlone) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  Write(folder_.Path("content/x.dcm"), "x");
  // History.ini last written ahead of the test's own time: every archive put in place now was
  // there before; one dated further ahead came after.
  const auto now = fs::file_time_type::clock::now();
  // An hour ahead leaves a clear gap on both sides: archives packed now are older than
  // History.ini, and those dated another hour on are newer.
  const auto historyWritten = now + std::chrono::hours(1);
  struct Case {
    const char* name;
    // The folder's key as found in old records, either with the leading "./" or as the bare folder
    // name; both must be understood.
    const char16_t* earlierKey;
    std::vector<std::string> before;  // archives in place when History.ini was written
    std::vector<std::string> after;   // archives that came later
    // The archives the first import must really extract; the others in the folder are only
    // recorded.
    std::vector<std::string> extracted;
    std::string history;
  };
  // In the first case A.ct was alone when History.ini was written, so the old key covers it: 0.ct
  // is extracted and counted 1, and A.ct is merely recorded as 2. In the third case two archives
  // were there, the key covers neither, and both are extracted as 1 and 2. The old key stays in
  // the file each time, and the keys come out sorted rather than in the order written.
  const Case cases[] = {
      {"one archive before, one after", u"./P7", {"A"}, {"0"}, {"0"},
       "[Vatech]\r\n./P7=1\r\n./P7/0.ct=1\r\n./P7/A.ct=2\r\nsize=1\r\nsuccess=TRUE\r\n"},
      {"bare name key", u"P7", {"A"}, {"0"}, {"0"},
       "[Vatech]\r\n./P7/0.ct=1\r\n./P7/A.ct=2\r\nP7=1\r\nsize=1\r\nsuccess=TRUE\r\n"},
      {"two before, the one never extracted first", u"./P7", {"A", "B"}, {}, {"A", "B"},
       "[Vatech]\r\n./P7=1\r\n./P7/A.ct=1\r\n./P7/B.ct=2\r\nsize=1\r\nsuccess=TRUE\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both trees are emptied for each case, so neither an archive nor an extracted file of the
    // case before can affect the result.
    fs::remove_all(folder_.Path("export/P7"));
    fs::remove_all(folder_.Path("shared"));
    fs::create_directories(folder_.Path("shared"));
    fs::create_directories(folder_.Path("export/P7"));
    std::vector<std::string> all = c.before;
    all.insert(all.end(), c.after.begin(), c.after.end());
    // Sorted so that the imports meet the archives in name order, on which the expected counts
    // depend: 0.ct comes before A.ct although it arrived later.
    std::sort(all.begin(), all.end());
    for (const std::string& scan : all)
      ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" +
                        folder_.Path("export/P7/" + scan + ".ct").string() + "' x.dcm"));
    // Only the late archives are redated, to two hours ahead; the others keep their present time,
    // an hour before that of History.ini.
    for (const std::string& scan : c.after)
      fs::last_write_time(folder_.Path("export/P7/" + scan + ".ct"), historyWritten + std::chrono::hours(1));
    fs::create_directories(folder_.Path("lib/Settings"));
    LIniFileConfig earlier;
    earlier.WriteInteger(u"Vatech", c.earlierKey, 1);
    earlier.WriteInteger(u"Vatech", u"size", 1);
    earlier.WriteBool(u"Vatech", u"success", true);
    earlier.SaveToFile(folder_.Wide("lib/Settings/History.ini"), true);
    // This must follow the save, which stamps the file with the present time, and come before the
    // start, which loads it.
    fs::last_write_time(folder_.Path("lib/Settings/History.ini"), historyWritten);
    LMonitorDev* monitor = Started(u"Vatech");
    for (int import = 0; import < 2; ++import) {  // the second as after a reset: nothing more
      monitor->HistoryRecord().LoadHistory();
      for (const std::string& scan : all) {
        WideString name;
        name.AssignUtf8((scan + ".ct").c_str(), -1);
        monitor->ProcessCT(folder_.Wide("export/P7"), name);
      }
      for (const std::string& scan : all) {
        // Something is expected only in the first import. In the second every archive has its own
        // key, so nothing may be extracted.
        const bool expected = import == 0 && std::find(c.extracted.begin(), c.extracted.end(), scan) != c.extracted.end();
        EXPECT_EQ(fs::exists(folder_.Path("shared/P7" + scan + "/x.dcm")), expected) << scan << " import " << import;
        // Removed after each look, so that a file found in the second import could only come from
        // a fresh extraction.
        fs::remove_all(folder_.Path("shared/P7" + scan));
      }
    }
    EXPECT_EQ(History(), c.history);
    // Ends this case's monitor before the next case replaces the folders and History.ini beneath
    // it.
    LMonitorDev::Shutdown();
  }
}

TEST_F(ArchiveTasksTest, PointNixSlcArchives) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  Write(folder_.Path("content/slc/1.dcm"), "one");
  fs::create_directories(folder_.Path("export/Pat1"));
  fs::create_directories(folder_.Path("export/Pat2"));
  ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -qr '" + folder_.Path("export/Pat1/slc.zip").string() + "' ."));
  // The same bytes under three names, so that acceptance or refusal rests on the file name alone.
  fs::copy_file(folder_.Path("export/Pat1/slc.zip"), folder_.Path("export/Pat1/SLC.CCT"));
  fs::copy_file(folder_.Path("export/Pat1/slc.zip"), folder_.Path("export/Pat2/SLC.CCT"));
  fs::copy_file(folder_.Path("export/Pat1/slc.zip"), folder_.Path("export/Pat2/SLC1.ZIP"));

  LMonitorDev* monitor = Started(u"PointNix");
  EXPECT_FALSE(monitor->TaskPointNixSLCZIP(folder_.Wide("export/Pat2"), u"SLC1.ZIP"));
  EXPECT_TRUE(monitor->TaskPointNixSLCZIP(folder_.Wide("export/Pat2"), u"SLC.CCT"));
  // These archives go into a folder named after the patient folder alone, without the archive's
  // name that a .ct archive adds.
  EXPECT_TRUE(fs::exists(folder_.Path("shared/Pat2/slc/1.dcm")));

  // An arbitrary count other than zero, so that the value written to History.ini can be recognised
  // as this one.
  monitor->historyCount = 5;
  EXPECT_TRUE(monitor->PointNixSLCZIP(folder_.Wide("export/Pat1/"), u"slc.zip"));
  EXPECT_TRUE(fs::exists(folder_.Path("shared/Pat1/slc/1.dcm")));
  fs::remove_all(folder_.Path("shared/Pat1"));
  // The key is the patient folder's, so once slc.zip is recorded a second archive in that folder
  // counts as done. True here means handled, not extracted.
  EXPECT_TRUE(monitor->PointNixSLCZIP(folder_.Wide("export/Pat1/"), u"SLC.CCT"));  // done: not extracted
  EXPECT_FALSE(fs::exists(folder_.Path("shared/Pat1/slc/1.dcm")));
  EXPECT_EQ(History(), "[PointNix]\r\n./Pat1=5\r\n");  // the count before the caller counts it
}

TEST_F(ArchiveTasksTest, HostileArchivesWriteNothingOutside) {
  if (!Shell("/usr/bin/python3 -c 'import zipfile'")) GTEST_SKIP() << "python3 is needed";
  const fs::path zips = folder_.Path("zips");
  fs::create_directories(zips);
  ASSERT_TRUE(Shell("/usr/bin/python3 '" TEST_SOURCE_DIR "/tests/DeviceMonitor/make_hostile_zips.py' '" + zips.string() + "'"));
  // Caps of 100 entries and 64 MiB (67,108,864 bytes) keep the oversized archives cheap to run;
  // the remaining limits keep their defaults.
  SetArchiveLimits({100, uint64_t{64} << 20});
  for (const char* name : {"dotdot", "absolute", "backslash", "drive", "symlink", "through_link", "many", "bomb"}) {
    // Two folder levels that do not exist yet, so the check on "deep" also proves that the parents
    // made for a refused archive are removed again.
    const fs::path destination = folder_.Path("deep/dest") / name;
    // A new sink for each archive, so a record found in it belongs to this refusal and not to an
    // earlier one.
    CapturingLogSink log;
    EXPECT_FALSE(LMonitorDev::UnZipCT(Wide(zips / (std::string(name) + ".zip")), Wide(destination))) << name;
    EXPECT_FALSE(log.Records().empty()) << name;
    // Nothing at all is left of a refused archive: no file, no link, not even the folders made
    // for it (the caps stopped the bomb and the many-entries archive early).
    EXPECT_FALSE(fs::exists(folder_.Path("deep"))) << name;
  }
  EXPECT_FALSE(fs::exists(folder_.Path("x")));
  EXPECT_FALSE(fs::exists("/abs"));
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
  // Two files remain after three extractions: the repeat of one.zip replaced its own file, and the
  // different x.dcm of two.zip was kept under another name. Keeping the repeat as well would give
  // three.
  EXPECT_EQ(count, 2);
  std::ifstream first(folder_.Path("dest/x.dcm"));
  std::string text;
  first >> text;
  // The file that came first keeps the plain name; it is the newcomer that is renamed.
  EXPECT_EQ(text, "first");
}

// Regular files below folder, temporary ones included.
size_t FilesBelow(const fs::path& folder) {
  size_t n = 0;
  // A missing folder counts as empty; without this check the directory iterator would throw.
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) n += entry.is_regular_file();
  return n;
}

// A stored (uncompressed) archive of two entries whose second has one byte changed after packing.
void MakeBadCrcArchive(const fs::path& content, const fs::path& archive) {
  Write(content / "a.dcm", "first slice");
  Write(content / "b.dcm", std::string(5000, 'B'));
  // Stored without compression (-0), the 5000 B's lie in the archive as they are, so the script
  // below can find them and change the middle one. The recorded checksum stays that of the
  // unchanged bytes. The intact a.dcm gives the extraction a sound file that it must also take
  // back.
  ASSERT_TRUE(Shell("cd '" + content.string() + "' && zip -q0 '" + archive.string() + "' a.dcm b.dcm"));
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys; p=sys.argv[1]; d=bytearray(open(p,'rb').read()); "
                    "i=d.index(b'B'*5000); d[i+2500]=ord('C'); open(p,'wb').write(d)\" '" + archive.string() + "'"));
}

TEST_F(ArchiveTasksTest, AnEntryWithABadCrcFailsTheArchiveAndLeavesNothing) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  fs::create_directories(folder_.Path("export/P7"));
  MakeBadCrcArchive(folder_.Path("content"), folder_.Path("export/P7/A.ct"));
  ASSERT_FALSE(Shell("unzip -tqq '" + folder_.Path("export/P7/A.ct").string() + "' >/dev/null 2>&1"));  // the peer agrees

  CapturingLogSink log;
  LMonitorDev* monitor = Started(u"Vatech");
  monitor->TaskCT(folder_.Wide("export/P7"), u"A.ct");
  EXPECT_EQ(monitor->realTimeCount.load(), 0);
  // The same archive goes through the history path as well; its failure is counted in
  // historyFailures, while the real-time path above just leaves its count at 0.
  monitor->ProcessCT(folder_.Wide("export/P7/"), u"A.ct");
  EXPECT_EQ(monitor->historyFailures, 1);
  EXPECT_EQ(FilesBelow(folder_.Path("shared")), 0u);
  EXPECT_FALSE(log.Contains(u"处理成功"));
  EXPECT_TRUE(log.Contains(u"the archive is damaged at: b.dcm"));
  EXPECT_EQ(History(), "");  // not recorded: the next import tries it again
}

TEST_F(ArchiveTasksTest, CapsAndAStopEndTheExtractionAndLeaveNothing) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  // 64 MiB of zeros pack to less than a megabyte; a small real file beside them.
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys, zipfile; z=zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED); "
                    "z.writestr('small.dcm', b'slice'); z.writestr('zeros.bin', bytes(64 << 20)); z.close()\" '" +
                    folder_.Path("zeros.zip").string() + "'"));
  struct Case {
    const char* name;
    LArchiveLimits limits;
    bool stop;
    const char16_t* record;
    LExtraction outcome;  // the archive's own fault, or one a later try may get past
  };
  const LArchiveLimits defaults;
  // Each case lets a different check end the extraction. No disk has UINT64_MAX bytes free, and
  // that case reports the full disk although the default ratio cap would also refuse the archive.
  // The stop case lifts the ratio cap and asks for no free space, so only the stop is left to end
  // it.
  const Case cases[] = {
      {"ratio", defaults, false, u"too many times its size", LExtraction::kDamaged},
      {"free space", {defaults.maxEntries, defaults.maxBytes, defaults.maxRatio, UINT64_MAX}, false, u"too full",
       LExtraction::kNotWritten},
      {"stop", {defaults.maxEntries, defaults.maxBytes, UINT64_MAX, 0}, true, u"was stopped", LExtraction::kNotWritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetArchiveLimits(c.limits);
    CapturingLogSink log;
    const fs::path destination = folder_.Path(std::string("dest/") + c.name);
    EXPECT_EQ(ExtractArchive(folder_.Wide("zeros.zip"), Wide(destination), [&c] { return c.stop; }), c.outcome);
    EXPECT_TRUE(log.Contains(c.record));
    // The count takes in small.dcm too: it breaks no cap itself, but nothing of an unfinished
    // archive may stay.
    EXPECT_EQ(FilesBelow(destination), 0u);
  }
  // The counter-check: with the ratio cap lifted, no free space demanded and no stop, the same
  // archive comes out whole, so the failures above were due to the limits and the stop.
  SetArchiveLimits({defaults.maxEntries, defaults.maxBytes, UINT64_MAX, 0});
  EXPECT_EQ(ExtractArchive(folder_.Wide("zeros.zip"), folder_.Wide("dest/whole")), LExtraction::kExtracted);
  EXPECT_EQ(fs::file_size(folder_.Path("dest/whole/zeros.bin")), uint64_t{64} << 20);
}

TEST_F(ArchiveTasksTest, NoFolderIsMadeThroughALinkAlreadyInTheDestination) {
  ASSERT_TRUE(Shell("/usr/bin/python3 -c \"import sys, zipfile; z=zipfile.ZipFile(sys.argv[1], 'w'); "
                    "z.writestr('dir/sub/x.dcm', b'x'); z.close()\" '" + folder_.Path("link.zip").string() + "'"));
  fs::create_directories(folder_.Path("outside"));
  fs::create_directories(folder_.Path("dest"));
  // The entry dir/sub/x.dcm passes through this link, so merely making its folder would create
  // "sub" in the outside folder. That is why the folder is checked below, and not just the file.
  fs::create_directory_symlink(folder_.Path("outside"), folder_.Path("dest/dir"));
  CapturingLogSink log;
  // The link lies in the destination, not in the archive: a later try may get past it.
  EXPECT_EQ(ExtractArchive(folder_.Wide("link.zip"), folder_.Wide("dest")), LExtraction::kNotWritten);
  EXPECT_TRUE(log.Contains(u"leads outside the destination"));
  EXPECT_FALSE(fs::exists(folder_.Path("outside/sub")));
}

TEST_F(ArchiveTasksTest, SlcHistoryKeysOnThePathInTheDeviceFolderAndReadsEarlierKeys) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  for (const char* tree : {"A", "B", "C"}) {
    Write(folder_.Path(std::string("content/") + tree + "/x.dcm"), tree);
    // A and B each hold a Pat1, two patients whose folders share a name, while C holds Pat9, which
    // the earlier record already covers.
    const fs::path patient = folder_.Path(std::string("export/") + tree + (tree[0] == 'C' ? "/Pat9" : "/Pat1"));
    fs::create_directories(patient);
    ASSERT_TRUE(Shell("cd '" + folder_.Path(std::string("content/") + tree).string() + "' && zip -q '" +
                      (patient / "SLC.ZIP").string() + "' x.dcm"));
  }
  // A record an earlier version wrote: the last folder name alone.
  fs::create_directories(folder_.Path("lib/Settings"));
  LIniFileConfig earlier;
  earlier.WriteInteger(u"PointNix", u"Pat9", 3);
  earlier.SaveToFile(folder_.Wide("lib/Settings/History.ini"), true);

  LMonitorDev* monitor = Started(u"PointNix");
  EXPECT_TRUE(monitor->PointNixSLCZIP(folder_.Wide("export/A/Pat1/"), u"SLC.ZIP"));
  EXPECT_TRUE(monitor->PointNixSLCZIP(folder_.Wide("export/B/Pat1/"), u"SLC.ZIP"));
  EXPECT_TRUE(monitor->PointNixSLCZIP(folder_.Wide("export/C/Pat9/"), u"SLC.ZIP"));
  // Both patients end up in shared/Pat1 with an x.dcm of different content, so the second is kept
  // beside the first instead of replacing it.
  EXPECT_EQ(FilesBelow(folder_.Path("shared/Pat1")), 2u);  // both patients' files
  EXPECT_EQ(FilesBelow(folder_.Path("shared/Pat9")), 0u);
  // The keys hold the path below the device folder, so A's Pat1 does not hide B's. Both values are
  // 0 because this method records the count without raising it. Pat9 is recognised by its old key,
  // which stays as it was, with no ./C/Pat9 added.
  EXPECT_EQ(History(), "[PointNix]\r\n./A/Pat1=0\r\n./B/Pat1=0\r\nPat9=3\r\n");
}

TEST_F(ArchiveTasksTest, APartFileLinkInTheDestinationIsNotWrittenThrough) {
  if (!HaveZipTools()) GTEST_SKIP() << "zip and unzip are needed";
  Write(folder_.Path("content/x.dcm"), "inside");
  ASSERT_TRUE(Shell("cd '" + folder_.Path("content").string() + "' && zip -q '" + folder_.Path("a.zip").string() + "' x.dcm"));
  Write(folder_.Path("outside.txt"), "keep me");
  fs::create_directories(folder_.Path("dest"));
  // An entry is first written under its name with ".~part" added. Here that name is already a link
  // to a file outside, so opening it for writing as it stands would overwrite that file.
  fs::create_symlink(folder_.Path("outside.txt"), folder_.Path("dest/x.dcm.~part"));
  // The link must not make the extraction fail either: x.dcm arrives with its own content, and the
  // file outside keeps its text.
  EXPECT_EQ(ExtractArchive(folder_.Wide("a.zip"), folder_.Wide("dest")), LExtraction::kExtracted);
  std::ifstream outside(folder_.Path("outside.txt")), inside(folder_.Path("dest/x.dcm"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(outside), {}), "keep me");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inside), {}), "inside");
}

TEST_F(ArchiveTasksTest, AnArchiveWithTwoEntriesOfOneNameLeavesNothingAtAll) {
  fs::create_directories(folder_.Path("export/P7"));
  // Python's zipfile will write the same name twice with just a warning, which -W ignore silences;
  // the zip tool takes a file once.
  const std::string make = "/usr/bin/python3 -W ignore -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], 'w'); "
                           "z.writestr('S/x.dcm', 'first'); z.writestr('S/x.dcm', 'second'); z.close()\" '" +
                           folder_.Path("export/P7/A.ct").string() + "'";
  ASSERT_TRUE(Shell(make));
  LMonitorDev* monitor = Started(u"Vatech");
  monitor->monitoring = true;
  CapturingLogSink log;
  monitor->TaskCT(folder_.Wide("export/P7/"), u"A.ct");
  EXPECT_TRUE(log.Contains(u"comes twice"));
  EXPECT_TRUE(device_test::Names(folder_.Path("shared")).empty());
  // The history path must refuse the archive as the real-time path did and leave the shared folder
  // just as empty.
  monitor->ProcessCT(folder_.Wide("export/P7/"), u"A.ct");
  EXPECT_TRUE(device_test::Names(folder_.Path("shared")).empty());
}

TEST(FileModifyTime, LocalTimeOfTheFileOrTheEmptyDate) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  TempFolder folder;
  CapturingLogSink log;
  // A file that cannot be opened gives the date value 0 and a log record, not an exception.
  EXPECT_EQ(LMonitorDev::GetFileModifyTime(folder.Wide("missing.jpg")).Value(), 0.0);
  EXPECT_TRUE(log.Contains(u"无法打开文件: " + folder.Wide("missing.jpg")));
  // The unnamed stream closes at the end of this statement, so no later write can disturb the time
  // that touch sets next.
  std::ofstream(folder.Path("image.jpg")) << "x";
  // The child process inherits TZ from this one, so touch reads the time in the same zone in which
  // GetFileModifyTime gives it back.
  ASSERT_EQ(std::system(("touch -d '2021-03-04 05:06:07' '" + folder.Path("image.jpg").string() + "'").c_str()), 0);
  EXPECT_EQ(LMonitorDev::GetFileModifyTime(folder.Wide("image.jpg")).ToString(), u"2021-03-04 05:06:07");
}

}  // namespace
