// The date-time value and its calendar arithmetic. Values are OLE Automation dates; the
// conversions to and from calendar fields are done here rather than by a platform library so
// that every build gives the same day values.
#include "SysUtils/DateTime.h"

#include <cmath>
#include <vector>

#include "DateTimeText.h"
#include "platform/LocalClock.h"

struct LDateTime::Fields {
  int year, month, day, hour, minute, second;
};

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 to 1899-12-30.
constexpr int64_t kOleEpochDays = -25569;
// 0100-01-01 00:00:00 and the first day after 9999-12-31, the range of OLE dates.
constexpr double kFirstOleDay = -657434.0;
constexpr double kEndOleDay = 2958466.0;

// Proleptic Gregorian days since 1970-01-01 (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// The OLE date of calendar fields; false when a field is out of its range. A day beyond the
// month's end is carried into the next month here; callers that validate compare the round trip.
bool OleFromFields(int year, int month, int day, int hour, int minute, int second, double& out) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return false;
  const int64_t days = DaysFromCivil(year, month, day) - kOleEpochDays;
  const int64_t seconds = hour * 3600 + minute * 60 + second;
  // One division of an exact count of seconds: the value is the correctly rounded day count.
  // Before the epoch the time of day still counts forward from the day's start (-1.25 is
  // 1899-12-29 06:00).
  out = days >= 0 ? static_cast<double>(days * kSecondsPerDay + seconds) / kSecondsPerDay
                  : -static_cast<double>(-days * kSecondsPerDay + seconds) / kSecondsPerDay;
  return true;
}

}  // namespace

bool LDateTime::Split(Fields& f) const {
  if (status_ != kValid || !(value_ >= kFirstOleDay && value_ < kEndOleDay)) return false;
  const double whole = std::trunc(value_);
  int64_t day = static_cast<int64_t>(whole);
  // The time of day to the nearest second: 23:59:59 stored as a double never reads back as
  // 23:59:58, and 23:59:59.6 belongs to the next day.
  int64_t seconds = std::llround(std::fabs(value_ - whole) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    seconds -= kSecondsPerDay;
    ++day;
  }
  CivilFromDays(day + kOleEpochDays, f.year, f.month, f.day);
  f.hour = static_cast<int>(seconds / 3600);
  f.minute = static_cast<int>(seconds / 60 % 60);
  f.second = static_cast<int>(seconds % 60);
  return true;
}

LDateTime LDateTime::Invalid(double value) {
  LDateTime result(value);
  result.status_ = kInvalid;
  return result;
}

LDateTime::LDateTime() : tick_(platform::MonotonicMilliseconds()) {}
LDateTime::LDateTime(int days) : value_(days), tick_(platform::MonotonicMilliseconds()) {}
LDateTime::LDateTime(double date) : value_(date), tick_(platform::MonotonicMilliseconds()) {}

LDateTime::LDateTime(int year, int month, int day, int hour, int minute, int second) : tick_(platform::MonotonicMilliseconds()) {
  double value = 0;
  Fields back{};
  if (OleFromFields(year, month, day, hour, minute, second, value)) {
    value_ = value;
    if (Split(back) && back.year == year && back.month == month && back.day == day && back.hour == hour && back.minute == minute &&
        back.second == second)
      return;
  }
  value_ = 0.0;
  status_ = kInvalid;
}

LDateTime::LDateTime(std::chrono::system_clock::time_point utc) : tick_(platform::MonotonicMilliseconds()) {
  const int64_t seconds = std::chrono::floor<std::chrono::seconds>(utc.time_since_epoch()).count();
  platform::CivilTime t{};
  if (!platform::LocalTimeOf(seconds, t)) {
    status_ = kInvalid;
    return;
  }
  *this = LDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

LDateTime::LDateTime(const WideString& text) : LDateTime(datetext::ParseGeneralWithFallback(text)) {}
LDateTime::LDateTime(const char16_t* text) : LDateTime(WideString(text)) {}
LDateTime::LDateTime(const AnsiString& text) : LDateTime(WideString(text)) {}
LDateTime::LDateTime(const char* text) : LDateTime(WideString(text)) {}
LDateTime::LDateTime(const WideString& text, int32_t kind) : LDateTime(datetext::ParseByKind(text, kind)) {}

LDateTime::LDateTime(const LDateTime& other) : value_(other.value_), status_(other.status_), tick_(platform::MonotonicMilliseconds()) {}

LDateTime& LDateTime::operator=(const LDateTime& other) {
  value_ = other.value_;
  status_ = other.status_;
  tick_ = platform::MonotonicMilliseconds();
  return *this;
}

LDateTime LDateTime::FromString(const AnsiString& text) { return datetext::ParseByKind(WideString(text), kDateAndTime); }

LDateTime LDateTime::Now() {
  platform::CivilTime t{};
  if (!platform::LocalTimeOf(platform::CurrentUnixSeconds(), t)) return Invalid(0.0);
  return LDateTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

LDateTime LDateTime::Today() { return Now().Date(); }

namespace {

WideString Printed(const char* format, int a, int b, int c) {
  WideString text;
  text.Format(format, a, b, c);
  return text;
}

}  // namespace

WideString LDateTime::ToString() const {
  Fields f{};
  if (value_ == 0.0 || !Split(f)) return WideString();
  return DateString() + u' ' + TimeString();
}

WideString LDateTime::DateString() const {
  Fields f{};
  return Split(f) ? Printed("%04d-%02d-%02d", f.year, f.month, f.day) : WideString();
}

WideString LDateTime::TimeString() const {
  Fields f{};
  return Split(f) ? Printed("%02d:%02d:%02d", f.hour, f.minute, f.second) : WideString();
}

WideString LDateTime::CompactString() const {
  Fields f{};
  if (!Split(f)) return WideString();
  WideString text;
  text.Format("%04d%02d%02d%02d%02d%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
  return text;
}

WideString LDateTime::CompactDateString() const {
  Fields f{};
  return Split(f) ? Printed("%04d%02d%02d", f.year, f.month, f.day) : WideString();
}

int32_t LDateTime::GetYear() const {
  Fields f{};
  return Split(f) ? f.year : -1;
}
int32_t LDateTime::GetMonth() const {
  Fields f{};
  return Split(f) ? f.month : -1;
}
int32_t LDateTime::GetDay() const {
  Fields f{};
  return Split(f) ? f.day : -1;
}
int32_t LDateTime::GetHour() const {
  Fields f{};
  return Split(f) ? f.hour : -1;
}
int32_t LDateTime::GetMinute() const {
  Fields f{};
  return Split(f) ? f.minute : -1;
}
int32_t LDateTime::GetSecond() const {
  Fields f{};
  return Split(f) ? f.second : -1;
}

LDateTime LDateTime::operator+(const LDateTime& other) const { return LDateTime(value_ + other.value_); }
LDateTime LDateTime::operator-(const LDateTime& other) const { return LDateTime(value_ - other.value_); }

LDateTime& LDateTime::operator+=(const LDateTime& other) {
  value_ += other.value_;
  return *this;
}

LDateTime& LDateTime::operator++() {
  value_ += 1.0;
  return *this;
}

LDateTime LDateTime::AddDays(int days) const { return LDateTime(value_ + days); }
LDateTime LDateTime::SubDays(int days) const { return LDateTime(value_ - days); }
LDateTime LDateTime::AddSpan(double days) const { return LDateTime(value_ + days); }
LDateTime LDateTime::Date() const { return LDateTime(std::trunc(value_)); }
LDateTime LDateTime::Time() const { return LDateTime(value_ - std::trunc(value_)); }

int LDateTime::ToInt() const {
  // Saturate instead of overflowing for values far outside the calendar.
  if (!(value_ > -2147483648.0)) return std::isnan(value_) ? 0 : INT32_MIN;
  if (!(value_ < 2147483648.0)) return INT32_MAX;
  return static_cast<int>(value_);
}

bool LDateTime::operator!=(const LDateTime& other) const {
  if (status_ != other.status_) return true;
  if (status_ == kNull) return false;
  if (status_ != kValid) return true;
  // Half a second, in days.
  constexpr double kHalfSecond = 0.5 / kSecondsPerDay;
  return !(std::fabs(value_ - other.value_) < kHalfSecond);
}

void LDateTime::ResetTick() { tick_ = platform::MonotonicMilliseconds(); }
