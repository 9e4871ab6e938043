/*
 * Exercises the shared-folder listener in third mode, where files in new subfolders are processed
 * in place and a folder that has gone quiet is recorded in an ini file and no longer scanned. Each
 * test drops files, drives the timer by hand with millisecond steps, and compares the accumulated
 * list_.processed with the expected names. A file is taken on its second sighting, if it has not
 * changed and the gap is not too long, so the first OnTimer only notes it.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SharedFolderListenerFixture.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/StringList.h"

namespace fs = std::filesystem;

namespace {

using Result = ListenerList::Result;
using FileNames = std::vector<std::string>;

class ThirdModeTest : public SharedFolderListenerTest {
 protected:
  void SetUp() override {
    SharedFolderListenerTest::SetUp();
    list_.SetThirdMode(true);
  }
  // Opens the ini afresh on each call, so it sees what the listener has written by then. The
  // section's keys are folder paths, which Relative shortens to names such as "study"; no recorded
  // folder gives an empty list.
  std::vector<std::string> IniFolders() {
    LIniFileConfig ini(list_.ThirdDirIni());
    LStringList keys;
    ini.ReadSection(u"dir", keys);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < keys.Count(); ++i) names.push_back(list_.Relative(keys[i]));
    return names;
  }
};

TEST_F(ThirdModeTest, FilesOfANewFolderAreTakenOnceOnTheTickAfterTheirFirstSight) {
  Drop("old/a.dcm");
  list_.Listener().sharedFolder = temp_.Wide("shared");
  // Must come after old/ is dropped and before study/ is: that order makes old a known folder,
  // whose a.dcm is never expected below, and study a new one.
  list_.SnapshotSharedFolder();  // what the listening start does on the first start
  Drop("loose.dcm");
  Drop("study/a.dcm");
  Drop("study/sub/b.dcm");
  list_.OnTimer();
  EXPECT_TRUE(list_.processed.empty());
  TickAfter(500);
  EXPECT_EQ(list_.processed, (FileNames{"study/a.dcm", "study/sub/b.dcm"}));
  Drop("study/c.dcm");
  // The first tick sees c.dcm and the second takes it; the other three would expose a file taken
  // twice.
  for (int i = 0; i < 5; ++i) TickAfter(500);
  EXPECT_EQ(list_.processed, (FileNames{"study/a.dcm", "study/sub/b.dcm", "study/c.dcm"}));
  EXPECT_TRUE(fs::exists(Shared("study/a.dcm"))) << "third mode leaves the files";
  EXPECT_TRUE(fs::exists(Shared("loose.dcm")));
}

TEST_F(ThirdModeTest, AFileSeenLongerAgoThanTheSettleTimeStartsOver) {
  Drop("study/a.dcm");
  list_.OnTimer();
  TickAfter(3001);  // too late: its record goes
  TickAfter(3001);  // seen again
  EXPECT_TRUE(list_.processed.empty());
  // The limit is inclusive: seen again at 6002 ms, the file is taken at 9002 ms, a gap of exactly
  // 3000.
  TickAfter(3000);
  EXPECT_EQ(list_.processed, (FileNames{"study/a.dcm"}));
}

TEST_F(ThirdModeTest, AFileThatChangesBetweenTicksWaits) {
  Drop("study/a.dcm", "1");
  list_.OnTimer();
  // One byte becomes two, so the change shows in the size even if both writes get the same time
  // stamp.
  Drop("study/a.dcm", "12");
  TickAfter(500);
  EXPECT_TRUE(list_.processed.empty());
  TickAfter(500);
  EXPECT_EQ(list_.processed, (FileNames{"study/a.dcm"}));
}

TEST_F(ThirdModeTest, UnreadableFilesAreTriedAgainOthersNever) {
  Drop("study/locked.dcm");
  Drop("study/full.dcm");
  list_.results["locked.dcm"] = Result::kUnreadable;
  list_.results["full.dcm"] = Result::kNotStored;
  list_.OnTimer();
  // A failed try starts the file over, so sightings and tries alternate: locked.dcm is tried on
  // ticks 1, 3 and 5, which makes three tries but one log entry.
  for (int i = 0; i < 6; ++i) TickAfter(500);
  EXPECT_EQ(std::count(list_.processed.begin(), list_.processed.end(), "study/full.dcm"), 1);
  EXPECT_EQ(std::count(list_.processed.begin(), list_.processed.end(), "study/locked.dcm"), 3);
  EXPECT_EQ(LogCount(u"locked.dcm"), 1u);
}

TEST_F(ThirdModeTest, AFolderQuietForFiveMinutesAfterItsFirstScanIsRecordedAndLeftAlone) {
  Drop("study/a.dcm");
  list_.OnTimer();
  TickAfter(500);
  ASSERT_EQ(list_.processed.size(), 1u);
  // Brings the time since the first scan to 500 + 299500 = 300000 ms; the next tick makes it
  // 300001.
  TickAfter(300000 - 500);
  EXPECT_TRUE(IniFolders().empty()) << "exactly five minutes is not enough";
  TickAfter(1);
  EXPECT_EQ(IniFolders(), (FileNames{"study"}));
  EXPECT_TRUE(list_.Listener().thirdDirs[list_.Listener().sharedFolder + u"/study"].done);
  LIniFileConfig ini(list_.ThirdDirIni());
  const LDateTime recorded(ini.ReadString(u"dir", list_.Listener().sharedFolder + u"/study", u""), LDateTime::kDateAndTime);
  // Date values count days, so the factor 86400 turns the difference into seconds, with two
  // minutes of slack.
  EXPECT_LT(std::abs(recorded.Value() - LDateTime::Now().Value()) * 86400, 120) << "its creation time";

  Drop("study/late.dcm");
  // More than the two ticks an open folder would need to see and take late.dcm.
  for (int i = 0; i < 4; ++i) TickAfter(500);
  EXPECT_EQ(list_.processed.size(), 1u) << "a done folder is not scanned";
}

TEST_F(ThirdModeTest, NewFilesKeepAFolderOpen) {
  Drop("study/a.dcm");
  list_.OnTimer();
  TickAfter(500);
  TickAfter(299000);
  Drop("study/b.dcm");
  // The total is 500 + 299000 + 1001 = 300501 ms, yet the first sight of b.dcm on this tick holds
  // the folder back. The two ticks that follow leave time to take b and then record the folder.
  TickAfter(1001);  // past five minutes, but b is new
  EXPECT_TRUE(IniFolders().empty());
  TickAfter(500);
  TickAfter(500);
  EXPECT_EQ(IniFolders(), (FileNames{"study"}));
  EXPECT_EQ(list_.processed, (FileNames{"study/a.dcm", "study/b.dcm"}));
}

}  // namespace
