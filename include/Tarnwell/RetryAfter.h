// The wait a busy answer's Retry-After field asks for. Both clients that pace a busy far end read
// it here, so that a store gets the same wait from either: the S3 library, and the system's HTTP
// client (the OSS store, the work server), which shares this header with the library and nothing
// else of it. Header-only: the library is loaded at run time, and the product links none of it.
//
// The field is delay-seconds (digits) or an HTTP date: the IMF-fixdate form ("Sun, 06 Nov 1994
// 08:49:37 GMT") or one of the obsolete forms a recipient must still read, RFC 850's ("Sunday,
// 06-Nov-94 08:49:37 GMT") and asctime's ("Sun Nov  6 08:49:37 1994"), with white space around it.
// Anything else asks for nothing: a sign, a second number, words after the value, a date that is
// no day of the calendar. So does a field sent more than once: the readers join its lines with
// ", ", as HTTP combines a repeated field, and that is no value of a field that holds one. A date
// that is past asks for nothing; a wait longer than kLongestRetryAfterSeconds is read as that (the
// pacers honour far less), so that no value overflows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwell {

inline constexpr int64_t kLongestRetryAfterSeconds = 999999999;

namespace retry_after {

inline constexpr std::string_view kDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
inline constexpr std::string_view kLongDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                     "Friday", "Saturday", "Sunday"};
inline constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 to the day of the proleptic Gregorian calendar (month 1 to 12).
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The year of the calendar the moment (seconds since 1970) falls in.
constexpr int64_t YearOf(int64_t epochSeconds) {
  const int64_t days = (epochSeconds >= 0 ? epochSeconds : epochSeconds - 86399) / 86400 + 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  return yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0);
}

constexpr int64_t DaysIn(int64_t month, int64_t year) {
  if (month == 2) return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
  return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// Reads a date's text from its start to its end; every step false once the text does not fit.
class DateText {
 public:
  explicit constexpr DateText(std::string_view text) : text_(text) {}

  constexpr bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // One of the names; its index.
  template <size_t N>
  constexpr bool OneOf(const std::string_view (&names)[N], int64_t& index) {
    for (size_t i = 0; i < N; ++i)
      if (Word(names[i])) {
        index = static_cast<int64_t>(i);
        return true;
      }
    return false;
  }
  constexpr bool Digits(size_t count, int64_t& value) {
    if (text_.size() - at_ < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    at_ += count;
    return true;
  }
  // "HH:MM:SS" as seconds of the day.
  constexpr bool TimeOfDay(int64_t& seconds) {
    int64_t hour = 0, minute = 0, second = 0;
    if (!Digits(2, hour) || !Word(":") || !Digits(2, minute) || !Word(":") || !Digits(2, second)) return false;
    if (hour > 23 || minute > 59 || second > 60) return false;
    seconds = hour * 3600 + minute * 60 + second;
    return true;
  }
  constexpr bool Month(int64_t& month) {
    if (!OneOf(kMonthNames, month)) return false;
    ++month;
    return true;
  }
  constexpr bool AtEnd() const { return at_ == text_.size(); }
  constexpr void Restart() { at_ = 0; }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// The moment a date names (seconds since 1970, UTC); false for a text of no HTTP date form or a
// day the calendar does not have.
constexpr bool HttpDate(std::string_view text, int64_t nowEpochSeconds, int64_t& at) {
  int64_t weekday = 0, day = 0, month = 0, year = 0, time = 0;
  DateText date(text);
  bool read = date.OneOf(kDayNames, weekday) && date.Word(", ") && date.Digits(2, day) && date.Word(" ") &&
              date.Month(month) && date.Word(" ") && date.Digits(4, year) && date.Word(" ") && date.TimeOfDay(time) &&
              date.Word(" GMT") && date.AtEnd();
  if (!read) {
    date.Restart();
    read = date.OneOf(kLongDayNames, weekday) && date.Word(", ") && date.Digits(2, day) && date.Word("-") &&
           date.Month(month) && date.Word("-") && date.Digits(2, year) && date.Word(" ") && date.TimeOfDay(time) &&
           date.Word(" GMT") && date.AtEnd();
    if (read) {
      // A two-digit year more than 50 years ahead is the last such year that is past.
      const int64_t now = YearOf(nowEpochSeconds);
      year += now - now % 100;
      if (year > now + 50) year -= 100;
    }
  }
  if (!read) {
    date.Restart();
    read = date.OneOf(kDayNames, weekday) && date.Word(" ") && date.Month(month) && date.Word(" ") &&
           (date.Word(" ") ? date.Digits(1, day) : date.Digits(2, day)) && date.Word(" ") && date.TimeOfDay(time) &&
           date.Word(" ") && date.Digits(4, year) && date.AtEnd();
  }
  if (!read || day < 1 || day > DaysIn(month, year)) return false;
  at = DaysFromCivil(year, month, day) * 86400 + time;
  return true;
}

constexpr bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace retry_after

// The milliseconds the field's value asks to wait at the wall clock's nowEpochSeconds (seconds since
// 1970); 0 when it asks for nothing or cannot be read.
constexpr int64_t RetryAfterMs(std::string_view value, int64_t nowEpochSeconds) {
  while (!value.empty() && retry_after::Blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && retry_after::Blank(value.back())) value.remove_suffix(1);
  if (value.empty()) return 0;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    int64_t seconds = 0;
    for (const char c : value) {
      seconds = seconds * 10 + (c - '0');
      if (seconds >= kLongestRetryAfterSeconds) return kLongestRetryAfterSeconds * 1000;
    }
    return seconds * 1000;
  }
  int64_t at = 0;
  if (!retry_after::HttpDate(value, nowEpochSeconds, at) || at <= nowEpochSeconds) return 0;
  return (at - nowEpochSeconds < kLongestRetryAfterSeconds ? at - nowEpochSeconds : kLongestRetryAfterSeconds) * 1000;
}

}  // namespace tarnwell
