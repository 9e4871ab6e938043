/*
 * Checks LDateTime, which keeps a moment as a double counting days from 1899-12-30, with the time
 * of day as the fraction, beside a status and a tick. The tests build values from six fields, bare
 * doubles, text and the system clock, then compare number, text and status, mostly through
 * ExpectDate. Empty and invalid values both print as empty text, so the status is what tells them
 * apart. Tests that read local time first hold a ScopedTimeZone, which changes the environment of
 * the whole process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "SysUtils/DateTime.h"

namespace {

// One second as a fraction of a day. The tests shift values by 0.4 and 0.6 of it to land on either
// side of the half-second rounding point.
constexpr double kSecond = 1.0 / 86400;

// Pins the local time zone for a test and restores the previous one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = ::getenv("TZ");
    // A TZ that was unset differs from one set to an empty string, so this flag decides between
    // setenv and unsetenv on the way out.
    hadOld_ = old != nullptr;
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    if (hadOld_) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // tzset must follow the change of TZ, since localtime_r is not required to read the variable
  // again by itself.
  ~ScopedTimeZone() {
    if (hadOld_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// A failed text check also prints the raw day number, which shows whether the value or its
// formatting is off.
void ExpectDate(const LDateTime& d, const char16_t* text, int32_t status = LDateTime::kValid) {
  EXPECT_EQ(d.ToString(), WideString(text)) << d.Value();
  EXPECT_EQ(d.Status(), status);
}

TEST(DateTime, EmptyValue) {
  for (const LDateTime& d : {LDateTime(), LDateTime(0)}) {
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(d.Status(), LDateTime::kValid);
    EXPECT_EQ(d.ToString(), u"");
    EXPECT_EQ(d.DateTimeText(), u"");
    // ToString and DateTimeText leave the zero value blank, while the separate date, time and
    // compact forms write out day zero.
    EXPECT_EQ(d.DateString(), u"1899-12-30");
    EXPECT_EQ(d.TimeString(), u"00:00:00");
    EXPECT_EQ(d.CompactString(), u"18991230000000");
    EXPECT_EQ(d.CompactDateString(), u"18991230");
  }
}

TEST(DateTime, SixFieldsKnownValues) {
  struct Case {
    int y, mo, d, h, mi, s;
    double value;
  };
  // For days before the epoch the whole part counts backwards but the fraction still counts
  // forwards: 1899-12-29 06:00 is day -1 with 0.25 of a day, stored as -1.25 and not -0.75.
  // 1900-03-01 is 2 + 31 + 28 = 61, as 1900 has no leap day. The times are quarters of a day,
  // which a double holds exactly, so EXPECT_EQ is enough.
  for (const Case& c : {Case{1899, 12, 30, 0, 0, 0, 0.0}, Case{1900, 1, 1, 0, 0, 0, 2.0}, Case{1900, 3, 1, 0, 0, 0, 61.0},
                        Case{2000, 1, 1, 12, 0, 0, 36526.5}, Case{1899, 12, 29, 6, 0, 0, -1.25}, Case{2023, 7, 5, 18, 0, 0, 45112.75},
                        Case{100, 1, 1, 0, 0, 0, -657434.0}, Case{9999, 12, 31, 0, 0, 0, 2958465.0}}) {
    const LDateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(d.Value(), c.value) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(d.Status(), LDateTime::kValid);
    EXPECT_EQ(d.GetYear(), c.y);
    EXPECT_EQ(d.GetMonth(), c.mo);
    EXPECT_EQ(d.GetDay(), c.d);
    EXPECT_EQ(d.GetHour(), c.h);
  }
  ExpectDate(LDateTime(1899, 12, 29, 6, 0, 0), u"1899-12-29 06:00:00");
}

TEST(DateTime, SixFieldsThatNameNoInstantAreInvalid) {
  struct Case {
    int y, mo, d, h, mi, s;
  };
  // The year 65536 + 2000 would pass as 2000 if it were narrowed to 16 bits before the range
  // check. Six zeros are invalid here, although the text "0-0-0 0:0:0" reads as the empty value.
  for (const Case& c : {Case{2023, 13, 1, 0, 0, 0}, Case{2023, 2, 30, 0, 0, 0}, Case{2023, 2, 29, 0, 0, 0}, Case{2023, 0, 1, 0, 0, 0},
                        Case{2023, 1, 0, 0, 0, 0}, Case{2023, 1, 1, 24, 0, 0}, Case{2023, 1, 1, 0, 60, 0}, Case{2023, 1, 1, 0, 0, 60},
                        Case{2023, 1, 1, -1, 0, 0}, Case{0, 0, 0, 0, 0, 0}, Case{65536 + 2000, 1, 1, 0, 0, 0}, Case{10000, 1, 1, 0, 0, 0}}) {
    const LDateTime d(c.y, c.mo, c.d, c.h, c.mi, c.s);
    EXPECT_EQ(d.Status(), LDateTime::kInvalid) << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    EXPECT_EQ(d.Value(), 0.0);
    EXPECT_EQ(d.ToString(), u"");
    EXPECT_EQ(d.CompactString(), u"");
    // The stored number is 0.0, which by itself would read as 1899, so the getter has to look at
    // the status.
    EXPECT_EQ(d.GetYear(), -1);
  }
  EXPECT_EQ(LDateTime(2024, 2, 29, 0, 0, 0).Status(), LDateTime::kValid);
}

TEST(DateTime, LastSecondOfEveryDayRoundTrips) {
  // A day value of 23:59:59 lies a hair below the next day; splitting must round, not cut.
  for (int year : {1900, 1999, 2023, 2099}) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 15, 28}) {
        const LDateTime d(year, month, day, 23, 59, 59);
        ASSERT_EQ(d.Status(), LDateTime::kValid) << year << "-" << month << "-" << day;
        EXPECT_EQ(d.GetSecond(), 59);
        // Going through the bare double leaves only the number to split, where cutting instead of
        // rounding could lose a second.
        EXPECT_EQ(LDateTime(d.Value()).GetDay(), day);
      }
    }
  }
}

TEST(DateTime, SplittingRoundsToTheNearestSecond) {
  const double base = LDateTime(2023, 7, 5, 23, 59, 59).Value();
  ExpectDate(LDateTime(base + 0.4 * kSecond), u"2023-07-05 23:59:59");
  // 23:59:59.6 rounds up to 24:00:00, which has to carry into the next day instead of showing as
  // hour 24.
  ExpectDate(LDateTime(base + 0.6 * kSecond), u"2023-07-06 00:00:00");
  ExpectDate(LDateTime(base - 0.4 * kSecond), u"2023-07-05 23:59:59");
  // Day -1 with a fraction of 0.6 seconds: the fraction counts forwards from midnight and rounds
  // up to one second.
  ExpectDate(LDateTime(-1.0 - 0.6 * kSecond), u"1899-12-29 00:00:01");
}

TEST(DateTime, PartsAndArithmetic) {
  const LDateTime d(2.75);
  EXPECT_EQ(d.Time().Value(), 0.75);
  EXPECT_EQ(d.Time().TimeString(), u"18:00:00");
  EXPECT_EQ(d.Date().Value(), 2.0);
  EXPECT_EQ(d.ToInt(), 2);
  EXPECT_EQ((LDateTime(2023, 1, 2, 12, 0, 0) - LDateTime(2023, 1, 1, 0, 0, 0)).Value(), 1.5);
  // The date part is cut toward zero. Rounding down would turn -1.25 into -2, which is one day too
  // early.
  EXPECT_EQ(LDateTime(-1.25).Date().Value(), -1.0);
  EXPECT_EQ(LDateTime(-1.25).ToInt(), -1);

  LDateTime x(2023, 12, 31, 8, 0, 0);
  ++x;
  ExpectDate(x, u"2024-01-01 08:00:00");
  x += LDateTime(1899, 12, 30, 0, 0, 5);  // the span of five seconds
  ExpectDate(x, u"2024-01-01 08:00:05");
  // 31 days of January and 28 of February lead from 1 January to the leap day. AddDays, SubDays,
  // AddSpan and + return new values: each of these lines starts again from 2024-01-01 08:00:05.
  ExpectDate(x.AddDays(59), u"2024-02-29 08:00:05");
  ExpectDate(x.SubDays(1), u"2023-12-31 08:00:05");
  ExpectDate(x.AddSpan(0.5), u"2024-01-01 20:00:05");
  ExpectDate(x + LDateTime(1), u"2024-01-02 08:00:05");
  x.Clear();
  EXPECT_TRUE(x.IsEmpty());
}

TEST(DateTime, InequalityWithinHalfASecond) {
  const LDateTime a(45000.5);
  // Two valid values less than half a second apart count as the same moment.
  EXPECT_FALSE(a != LDateTime(45000.5 + 0.4 * kSecond));
  EXPECT_TRUE(a != LDateTime(45000.5 + 0.6 * kSecond));
  EXPECT_TRUE(a != LDateTime(45000.5 - 0.6 * kSecond));
  const LDateTime bad1(2023, 2, 30, 0, 0, 0), bad2(2023, 2, 30, 0, 0, 0);
  // An invalid value differs from everything compared here, even from one built from the same
  // fields with the same stored 0.0.
  EXPECT_TRUE(bad1 != bad2);
  EXPECT_TRUE(bad1 != LDateTime(0));
}

TEST(DateTime, CopiesKeepValueAndStatusButTakeTheirOwnTick) {
  const LDateTime original(2023, 2, 30, 0, 0, 0);
  // Without the pause, both objects could be made within one tick and the inequality below would
  // prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  const LDateTime copy(original);
  EXPECT_EQ(copy.Value(), original.Value());
  EXPECT_EQ(copy.Status(), original.Status());
  EXPECT_NE(copy.Tick(), original.Tick());
  LDateTime assigned;
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  assigned = original;
  EXPECT_NE(assigned.Tick(), original.Tick());
  const int32_t before = assigned.Tick();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  assigned.ResetTick();
  EXPECT_NE(assigned.Tick(), before);
}

TEST(DateTime, SplitParse) {
  struct Case {
    const char* text;
    const char16_t* expected;
    int32_t status;
  };
  // Status 1 comes only from the two texts that split cleanly into fields but name no instant, 30
  // February and hour 24. Text that cannot be read at all gives the empty value with status 0, and
  // so do "20231305" with its month 13 and the seven digits of "2023130".
  for (const Case& c : {Case{"2023-07-05 08:09:10", u"2023-07-05 08:09:10", 0}, Case{"2023-7-5", u"2023-07-05 00:00:00", 0},
                        Case{"0-0-0", u"", 0}, Case{"0-0-0 0:0:0", u"", 0}, Case{"20230705", u"2023-07-05 00:00:00", 0},
                        Case{"2023130", u"", 0}, Case{"20231305", u"", 0}, Case{"abc", u"", 0}, Case{"", u"", 0}, Case{"   ", u"", 0},
                        Case{"2023-02-30", u"", 1}, Case{"2023-02-28 24:00:00", u"", 1},
                        // Forms the "y-m-d" steps do not take go to the general text.
                        Case{"2020.01.01", u"2020-01-01 00:00:00", 0}, Case{"2023/7/5 8:09", u"2023-07-05 08:09:00", 0},
                        Case{"2023-07-05  08:09:10", u"2023-07-05 08:09:10", 0}, Case{"2023-07-05 08:09", u"2023-07-05 08:09:00", 0},
                        Case{"2023-07-05 abc", u"", 0}, Case{"2023.02.30", u"", 0}}) {
    const LDateTime d = LDateTime::FromString(c.text);
    EXPECT_EQ(d.ToString(), WideString(c.expected)) << c.text;
    EXPECT_EQ(d.Status(), c.status) << c.text;
  }
  // Wide text of kind "date and time" reads the same way.
  ExpectDate(LDateTime(u"2023-7-5 1:2:3", LDateTime::kDateAndTime), u"2023-07-05 01:02:03");
}

// Without a kind, text that starts with a letter is invalid, whereas blank text, or text that
// starts with a number but gives no date, ends as the valid empty value.
TEST(DateTime, GeneralParse) {
  ExpectDate(LDateTime(u"abc"), u"", LDateTime::kInvalid);
  EXPECT_EQ(LDateTime(u"abc").Value(), 0.0);
  ExpectDate(LDateTime(u"   "), u"");
  ExpectDate(LDateTime("2023-07-05 08:09:10"), u"2023-07-05 08:09:10");
  ExpectDate(LDateTime(u"  2023/07/05 "), u"2023-07-05 00:00:00");
  ExpectDate(LDateTime(u"20230705"), u"2023-07-05 00:00:00");
  ExpectDate(LDateTime(u"2023130"), u"");
  ExpectDate(LDateTime(u"2023-02-30"), u"");  // a number first: the eight-digit rule decides
  // A time without a date falls on day zero, so only the fraction is left.
  EXPECT_EQ(LDateTime(u"12:00").Value(), 0.5);
  ExpectDate(LDateTime(u"2023.7.5 25:00"), u"");
  ExpectDate(LDateTime(u"x2023-07-05"), u"", LDateTime::kInvalid);
  EXPECT_EQ(LDateTime(u"18:00:00").TimeString(), u"18:00:00");
}

// Each kind keeps its own half of the text: the date kind drops 10:11:12, and the time kind drops
// the day and leaves 18 / 24 = 0.75. Unreadable text gives the valid empty value here, unlike in
// the general parse.
TEST(DateTime, ParseByKind) {
  ExpectDate(LDateTime(u"2023-7-5", LDateTime::kDateOnly), u"2023-07-05 00:00:00");
  ExpectDate(LDateTime(u"2023/7/5 10:11:12", LDateTime::kDateOnly), u"2023-07-05 00:00:00");
  ExpectDate(LDateTime(u"0-0-0", LDateTime::kDateOnly), u"", LDateTime::kInvalid);  // no all-zero test here
  ExpectDate(LDateTime(u"20230705", LDateTime::kDateOnly), u"2023-07-05 00:00:00");
  ExpectDate(LDateTime(u"abc", LDateTime::kDateOnly), u"");
  EXPECT_EQ(LDateTime(u"2023-07-05 18:00:00", LDateTime::kTimeOnly).Value(), 0.75);
  EXPECT_EQ(LDateTime(u"06:00", LDateTime::kTimeOnly).Value(), 0.25);
  ExpectDate(LDateTime(u"xyz", LDateTime::kTimeOnly), u"");
}

TEST(DateTime, NowIsLocalWallClockInWholeSeconds) {
  for (const char* zone : {"UTC0", "Asia/Shanghai", "America/New_York"}) {
    ScopedTimeZone tz(zone);
    // Now() is bracketed by two clock readings, so a second that turns over during the test does
    // not fail it.
    const time_t before = ::time(nullptr);
    const LDateTime now = LDateTime::Now();
    const time_t after = ::time(nullptr);
    struct tm local;
    ::localtime_r(&before, &local);
    const LDateTime expectedBefore(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    ::localtime_r(&after, &local);
    const LDateTime expectedAfter(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_TRUE(now.Value() >= expectedBefore.Value() && now.Value() <= expectedAfter.Value()) << zone;
    // A day number near 45000 is stored in steps of about 7e-12 days, or 6e-7 seconds, so whole
    // seconds come back only nearly whole. The tolerance leaves room for that.
    const double seconds = (now.Value() - now.ToInt()) * 86400;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-5);
    EXPECT_EQ(LDateTime::Today().Value(), now.Date().Value());
  }
}

TEST(DateTime, UtcInstantBecomesLocalTime) {
  ScopedTimeZone tz("Asia/Shanghai");
  const auto instant = std::chrono::system_clock::from_time_t(1688515200);  // 2023-07-05 00:00:00 UTC
  ExpectDate(LDateTime(instant), u"2023-07-05 08:00:00");
  // Milliseconds are cut off here: 999 of them do not move the result to the next second, unlike
  // the rounding applied when a day number is split.
  ExpectDate(LDateTime(instant + std::chrono::milliseconds(999)), u"2023-07-05 08:00:00");
}

}  // namespace
