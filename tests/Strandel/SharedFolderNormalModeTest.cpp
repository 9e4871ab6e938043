#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SharedFolderListenerFixture.h"

namespace fs = std::filesystem;

namespace {

using Result = ListenerList::Result;
using FileNames = std::vector<std::string>;

constexpr int64_t kSettle = 3000;
constexpr int64_t kDelay = 30000;

TEST_F(SharedFolderListenerTest, FilesAreTakenAfterTheSettleTimeAndDeletedWithTheirFoldersLater) {
  Drop("a/one.dcm");
  Drop("a/b/two.dcm");
  list_.OnTimer();  // first seen
  TickAfter(kSettle);
  EXPECT_TRUE(list_.processed.empty()) << "exactly the settle time is not enough";
  TickAfter(1);
  EXPECT_EQ(list_.processed, (FileNames{"a/b/two.dcm", "a/one.dcm"}));

  // Handled files go on settling until the deletion delay has passed at the end of a settle.
  for (int i = 0; i < 9; ++i) TickAfter(kSettle + 1);
  EXPECT_TRUE(fs::exists(Shared("a/one.dcm")));
  TickAfter(kDelay - 9 * (kSettle + 1));
  TickAfter(kSettle + 1);
  EXPECT_FALSE(fs::exists(Shared("a/one.dcm")));
  EXPECT_FALSE(fs::exists(Shared("a")));
  EXPECT_TRUE(fs::is_directory(Shared()));
  EXPECT_EQ(list_.processed.size(), 2u) << "each file is handled once";
  EXPECT_TRUE(list_.Listener().pendingFiles.empty());
  EXPECT_TRUE(list_.Listener().handledFiles.empty());
}

TEST_F(SharedFolderListenerTest, AFileThatKeepsChangingIsNotRead) {
  Drop("grow.dcm", "1");
  list_.OnTimer();
  for (int i = 2; i < 6; ++i) {
    Drop("grow.dcm", std::string(static_cast<size_t>(i), 'x'));
    TickAfter(kSettle + 1);
  }
  EXPECT_TRUE(list_.processed.empty());
  TickAfter(kSettle);
  EXPECT_TRUE(list_.processed.empty());
  TickAfter(1);
  EXPECT_EQ(list_.processed, (FileNames{"grow.dcm"}));
}

// The device import copies a source again under the same name once the device has written it whole
// (the first copy was taken while it still wrote): a file written anew after it was handled is read
// again, whenever the new copy comes before the old one's deletion, and is deleted only once its
// own deletion delay has passed.
TEST_F(SharedFolderListenerTest, AFileWrittenAnewAfterItWasHandledIsReadAgainNotDeletedUnread) {
  for (const int64_t after : {int64_t{1}, kSettle + 1, kDelay - kSettle - 2}) {
    SCOPED_TRACE(after);
    list_.processed.clear();
    Drop("again.dcm", "half");
    list_.OnTimer();
    TickAfter(kSettle + 1);
    ASSERT_EQ(list_.processed, (FileNames{"again.dcm"}));
    TickAfter(after);
    Drop("again.dcm", "the whole object");
    for (int i = 0; i < 3; ++i) TickAfter(kSettle + 1);
    EXPECT_EQ(list_.processed, (FileNames{"again.dcm", "again.dcm"})) << "the new copy is read";
    EXPECT_TRUE(fs::exists(Shared("again.dcm")));
    EXPECT_EQ(TempFolder::ReadBytes(Shared("again.dcm")), "the whole object") << "and not deleted unread";
    for (int i = 0; i < 12; ++i) TickAfter(kSettle + 1);  // past the new copy's deletion delay
    EXPECT_FALSE(fs::exists(Shared("again.dcm")));
    EXPECT_EQ(list_.processed.size(), 2u) << "each copy is read once";
  }
}

TEST_F(SharedFolderListenerTest, WhatBecomesOfAFileFollowsWhatItsProcessingSaid) {
  const struct {
    const char* name;
    Result result;
    size_t times;      // handed to the processing over the run
    bool deleted;      // gone after the deletion delay
    bool goneLater;    // gone after the postponement as well
  } cases[] = {
      {"stored.dcm", Result::kStored, 1, true, true},
      {"refused.txt", Result::kRefused, 1, true, true},
      {"capture.dcm", Result::kPostponed, 1, false, true},
      {"locked.dcm", Result::kUnreadable, 0, false, false},  // counted below
      {"full.dcm", Result::kNotStored, 1, false, false},
  };
  for (const auto& c : cases) {
    Drop(c.name);
    list_.results[c.name] = c.result;
  }
  list_.OnTimer();
  for (int i = 0; i < 12; ++i) TickAfter(kSettle + 1);  // past the deletion delay
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.result != Result::kUnreadable) {
      EXPECT_EQ(static_cast<size_t>(std::count(list_.processed.begin(), list_.processed.end(), c.name)), c.times);
    }
    EXPECT_EQ(!fs::exists(Shared(c.name)), c.deleted);
  }
  // An unreadable file is tried again after each new settle period, and logged once.
  EXPECT_GE(std::count(list_.processed.begin(), list_.processed.end(), "locked.dcm"), 5);
  EXPECT_EQ(LogCount(u"locked.dcm"), 1u);

  for (int i = 0; i < 60; ++i) TickAfter(kSettle + 1);  // past the postponement
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!fs::exists(Shared(c.name)), c.goneLater);
  }
  EXPECT_EQ(std::count(list_.processed.begin(), list_.processed.end(), "full.dcm"), 1);
}

TEST_F(SharedFolderListenerTest, TenOpenEntriesSuspendTheScan) {
  Drop("wait.dcm");
  list_.pendingCount = 10;
  list_.OnTimer();
  TickAfter(kSettle + 1);
  EXPECT_TRUE(list_.Listener().pendingFiles.empty());
  EXPECT_TRUE(list_.processed.empty());
  EXPECT_EQ(LogCount(u"待处理任务超10个，等待中...."), 2u);

  list_.pendingCount = 9;
  TickAfter(1);
  TickAfter(kSettle + 1);
  EXPECT_EQ(list_.processed, (FileNames{"wait.dcm"}));
}

TEST_F(SharedFolderListenerTest, AScanPausesAfterEach500FilesPastTheSettleCheck) {
  for (int i = 0; i < 1001; ++i) Drop("many/" + std::to_string(i) + ".dcm");
  list_.OnTimer();
  EXPECT_TRUE(list_.pauses.empty()) << "first sight does not count";
  TickAfter(kSettle + 1);
  EXPECT_EQ(list_.processed.size(), 1001u);
  EXPECT_EQ(list_.pauses, (std::vector<int64_t>{ScaledMs(1000), ScaledMs(1000)}));
}

TEST_F(SharedFolderListenerTest, TheModeIsChosenAtEveryTick) {
  Drop("study/x.dcm");
  Drop("loose.dcm");
  list_.SetThirdMode(true);
  list_.OnTimer();
  EXPECT_TRUE(list_.Listener().pendingFiles.empty());
  list_.SetThirdMode(false);
  list_.OnTimer();
  EXPECT_EQ(list_.Listener().pendingFiles.size(), 2u);
}

}  // namespace
