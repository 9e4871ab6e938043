// LDateTime: the system's local date and time. The value is an OLE Automation date: days since
// 1899-12-30 00:00 as a double, the fraction being the time of day (for days before that date the
// fraction counts forward from the start of the day, as OLE dates do). 0 means "no date". Spans
// (five seconds, one day) are LDateTime values too, in days.
#pragma once

#include <chrono>
#include <cstdint>

#include "SysUtils/Strings.h"

class LDateTime {
 public:
  enum : int32_t { kValid = 0, kInvalid = 1, kNull = 2 };
  // Kinds of the text constructor that takes one.
  enum : int32_t { kDateOnly = 0, kTimeOnly = 1, kDateAndTime = 2 };

  LDateTime();
  LDateTime(int days);
  LDateTime(double date);
  // A local calendar time; status kInvalid (and value 0) when the fields name no real instant,
  // such as month 13 or 2023-02-30.
  LDateTime(int year, int month, int day, int hour, int minute, int second);
  // A UTC instant (what the system's file times are), in local time to the second.
  explicit LDateTime(std::chrono::system_clock::time_point utc);
  // Parsing: the general date-time text, falling back to "yyyymmdd" for eight-digit texts.
  // Narrow text is GB18030.
  explicit LDateTime(const WideString& text);
  explicit LDateTime(const char16_t* text);
  explicit LDateTime(const AnsiString& text);
  explicit LDateTime(const char* text);
  // Parsing by kind: kDateAndTime reads "y-m-d" and "y-m-d h:m:s" first, kDateOnly "y-m-d",
  // any other kind a time of day.
  LDateTime(const WideString& text, int32_t kind);
  // Every construction, copies included, takes a fresh tick.
  LDateTime(const LDateTime& other);
  LDateTime& operator=(const LDateTime& other);
  ~LDateTime() = default;

  // "y-m-d" and "y-m-d h:m:s" first, then the general text with the eight-digit fallback.
  static LDateTime FromString(const AnsiString& text);
  // The current local time in whole seconds, and its day.
  static LDateTime Now();
  static LDateTime Today();

  // "%Y-%m-%d %H:%M:%S"; empty for the value 0. Every text form is empty for an invalid value.
  WideString ToString() const;
  WideString DateTimeText() const { return ToString(); }
  WideString DateString() const;         // "%Y-%m-%d"
  WideString TimeString() const;         // "%H:%M:%S"
  WideString CompactString() const;      // "%04d%02d%02d%02d%02d%02d"
  WideString CompactDateString() const;  // "%04d%02d%02d"

  // Calendar fields (the time rounded to the nearest second); -1 for an invalid value.
  int32_t GetYear() const;
  int32_t GetMonth() const;
  int32_t GetDay() const;
  int32_t GetHour() const;
  int32_t GetMinute() const;
  int32_t GetSecond() const;

  LDateTime operator+(const LDateTime& other) const;
  LDateTime operator-(const LDateTime& other) const;
  LDateTime& operator+=(const LDateTime& other);
  LDateTime& operator++();
  LDateTime AddDays(int days) const;
  LDateTime SubDays(int days) const;
  LDateTime AddSpan(double days) const;
  LDateTime Date() const;  // whole days, truncated toward zero
  LDateTime Time() const;  // value minus its whole days
  int ToInt() const;
  bool IsEmpty() const { return value_ == 0.0; }

  // Valid values within half a second of each other are equal; invalid values always differ.
  bool operator!=(const LDateTime& other) const;

  void Clear() { value_ = 0.0; }
  void ResetTick();

  double Value() const { return value_; }
  int32_t Status() const { return status_; }
  // Milliseconds of a monotonic clock when the object was made or copied.
  int32_t Tick() const { return tick_; }

 private:
  struct Fields;
  bool Split(Fields& fields) const;
  static LDateTime Invalid(double value);

  double value_ = 0.0;
  int32_t status_ = kValid;
  int32_t tick_ = 0;
};
