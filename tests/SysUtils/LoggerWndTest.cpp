/*
 * Checks how records written to a file logger reach an attached viewer. With a hidden window,
 * records wait until the test pumps messages and then arrive on the pumping thread; without one,
 * the writing thread calls the callback directly. Teardown matters too: a destroyed viewer gets
 * nothing, not even what was already queued.
 */
#include "SysUtils/LoggerWnd.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "WindowTestSupport.h"

using window_test::PumpUntil;

namespace {

// Keeps a copy of each record and the thread it came on. There is no lock, so the tests rely on
// callbacks arriving on the thread that also reads the vectors.
class Collector : public LLogRecordNotifyEvent {
 public:
  void OnLogRecord(const LLogRecord* record) override {
    records.push_back(*record);
    threads.insert(std::this_thread::get_id());
  }
  std::vector<LLogRecord> records;
  std::set<std::thread::id> threads;
};

struct LoggerWndTest : ::testing::Test {
  // Declared before the logger, so the folder exists when the logger starts and outlives it.
  TempFolder folder;
  LFileLogger logger{folder.Wide("viewer_test")};
};

TEST_F(LoggerWndTest, RecordsReachTheViewerOnItsThreadInOrder) {
  Collector collector;
  LLoggerWnd viewer(logger);
  viewer.SetCallback(&collector);
  ASSERT_TRUE(viewer.CreateHidden());
  logger.SetViewer(&viewer);
  logger.Write(0, u"A::One", u"first");
  logger.Write(2, u"A::Two", u"second\nline");
  // Joined at once, so the third write surely follows the first two and the order can be checked.
  std::thread([&] { logger.Write(1, u"B::Three", u"third"); }).join();
  ASSERT_TRUE(PumpUntil([&] { return collector.records.size() == 3; }));
  EXPECT_EQ(collector.records[0].text, WideString(u"first"));
  EXPECT_EQ(collector.records[0].tag, WideString(u"A::One"));
  EXPECT_EQ(collector.records[1].level, 2);
  // A line break inside a text arrives as a visible mark, keeping the record on one line.
  EXPECT_EQ(collector.records[1].text, WideString(u"second <CR> line"));
  EXPECT_EQ(collector.records[2].tag, WideString(u"B::Three"));
  // One id in the set: even the record written on the other thread was delivered here.
  EXPECT_EQ(collector.threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(LoggerWndTest, AViewerWithoutWindowIsCalledByTheWriter) {
  Collector collector;
  LLoggerWnd viewer(logger);
  viewer.SetCallback(&collector);
  logger.SetViewer(&viewer);
  // CreateHidden was not called, so the record is there when Write returns, without pumping.
  logger.Write(0, u"C::Direct", u"at once");
  ASSERT_EQ(collector.records.size(), 1u);
  EXPECT_EQ(collector.records[0].text, WideString(u"at once"));
}

TEST_F(LoggerWndTest, ManyWritersEachRecordSeenOnce) {
  Collector collector;
  LLoggerWnd viewer(logger);
  viewer.SetCallback(&collector);
  ASSERT_TRUE(viewer.CreateHidden());
  logger.SetViewer(&viewer);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // Each writer has its own range (0 to 99, 1000 to 1099 and so on), so 400 distinct values
      // prove that nothing was lost or doubled.
      for (int i = 0; i < 100; ++i) logger.Write(0, u"W::Write", WideString(t * 1000 + i));
    });
  // Fewer records than ring slots: none is overwritten before the viewer reads it.
  ASSERT_TRUE(PumpUntil([&] { return collector.records.size() == 400; }));
  for (auto& w : writers) w.join();
  std::set<int32_t> texts;
  for (const LLogRecord& r : collector.records) texts.insert(r.text.ToInt());
  EXPECT_EQ(texts.size(), 400u);
}

TEST_F(LoggerWndTest, ADestroyedViewerHearsNothingMore) {
  Collector collector;
  {
    LLoggerWnd viewer(logger);
    viewer.SetCallback(&collector);
    ASSERT_TRUE(viewer.CreateHidden());
    logger.SetViewer(&viewer);
    logger.Write(0, u"D::Before", u"queued, never handled");
  }
  logger.Write(0, u"D::After", u"no viewer");
  // Drains whatever is still queued, so a leftover message would show up in the collector.
  LMsg msg;
  while (PeekMessage(msg)) DispatchMessage(msg);
  EXPECT_TRUE(collector.records.empty());
  // Another viewer's detach leaves the attached one alone.
  LLoggerWnd attached(logger), other(logger);
  attached.SetCallback(&collector);
  logger.SetViewer(&attached);
  logger.DetachViewer(&other);
  logger.Write(0, u"D::Kept", u"still told");
  EXPECT_EQ(collector.records.size(), 1u);
}

}  // namespace
