#include "SysUtils/RateLimitedLog.h"

#include <gtest/gtest.h>

#include "../common/CapturingLogSink.h"
#include "SysUtils/TimeScale.h"

namespace {

// A record the period after the last one written goes out with the number left out meanwhile;
// anything sooner is only counted.
TEST(RateLimitedLog, AtMostOneRecordPerPeriodSayingHowManyWereLeftOut) {
  const int64_t period = ScaledMs(60000);
  struct Call {
    int64_t atMs;
    const char16_t* text;
    bool written;
    const char16_t* record;
  };
  const Call calls[] = {
      {0, u"a", true, u"a"},
      {1, u"b", false, nullptr},
      {period - 1, u"c", false, nullptr},
      {period, u"d", true, u"d (2 more since the last record)"},
      {period + 1, u"e", false, nullptr},
      {4 * period, u"f", true, u"f (1 more since the last record)"},
      {6 * period, u"g", true, u"g"},
  };
  CapturingLogSink sink;
  LRateLimitedLog log(2, u"Places", 60000);
  size_t written = 0;
  for (const Call& call : calls) {
    EXPECT_EQ(log.WriteAt(call.text, 1000 + call.atMs), call.written) << "at " << call.atMs;
    if (!call.written) continue;
    const auto records = sink.Records();
    ASSERT_EQ(records.size(), ++written) << "at " << call.atMs;
    EXPECT_EQ(records.back().level, 2);
    EXPECT_EQ(records.back().tag, u"Places");
    EXPECT_EQ(records.back().text, call.record) << "at " << call.atMs;
  }
  EXPECT_EQ(sink.Records().size(), written);
}

// The records left out are counted per address, in the order the addresses came, so that one
// flooding device is told from many.
TEST(RateLimitedLog, TheLeftOutAreCountedPerKey) {
  const int64_t period = ScaledMs(60000);
  CapturingLogSink sink;
  LRateLimitedLog log(2, u"Places", 60000);
  EXPECT_TRUE(log.WriteAt(u"refused:127.0.0.2", 1000, u"127.0.0.2"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(log.WriteAt(u"refused:127.0.0.3", 1001 + i, u"127.0.0.3"));
  EXPECT_FALSE(log.WriteAt(u"refused:127.0.0.2", 1010, u"127.0.0.2"));
  EXPECT_TRUE(log.WriteAt(u"refused:127.0.0.4", 1000 + period, u"127.0.0.4"));
  ASSERT_EQ(sink.Records().size(), 2u);
  EXPECT_EQ(sink.Records().back().text, u"refused:127.0.0.4 (4 more since the last record: 127.0.0.3 3, 127.0.0.2 1)");
}

}  // namespace
