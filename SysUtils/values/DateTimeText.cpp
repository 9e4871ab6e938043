/*
 * Turns text into date-time values by two routes. The general route moves a cursor over the text,
 * collects up to six fields and lets the six-field LDateTime constructor decide whether they name
 * a real moment. The route by kind first splits dates on fixed delimiters, and turns to the
 * general scan when the number of pieces does not fit. Text that the scan refuses may still be
 * read as eight digits. Results differ on failure: some paths give the empty value, others a value
 * marked invalid.
 */
#include "DateTimeText.h"

#include <vector>

namespace datetext {
namespace {

class Scanner {
 public:
  explicit Scanner(const WideString& text) : text_(text) {}
  bool AtEnd() const { return at_ >= text_.size(); }
  char16_t Peek() const { return AtEnd() ? u'\0' : text_[at_]; }
  size_t Position() const { return at_; }
  void Rewind(size_t at) { at_ = at; }
  // Skips blanks; returns how many.
  size_t SkipBlanks() {
    const size_t start = at_;
    while (!AtEnd() && (Peek() == u' ' || Peek() == u'\t')) ++at_;
    return at_ - start;
  }
  // Reads minDigits..maxDigits decimal digits.
  bool Number(size_t minDigits, size_t maxDigits, int& value) {
    size_t n = 0;
    value = 0;
    while (!AtEnd() && n < maxDigits && Peek() >= u'0' && Peek() <= u'9') {
      value = value * 10 + (Peek() - u'0');
      ++at_;
      ++n;
    }
    // A digit still ahead means the number is too long, so "12345" is refused as a four-digit year
    // instead of being read as 1234. Digits read before a failure stay consumed; callers that try
    // something else must rewind.
    return n >= minDigits && !(Peek() >= u'0' && Peek() <= u'9');
  }
  bool Take(char16_t c) {
    if (Peek() != c || AtEnd()) return false;
    ++at_;
    return true;
  }

 private:
  // Held by reference: the text must outlive the scanner.
  const WideString& text_;
  size_t at_ = 0;
};

struct Parsed {
  bool hasDate = false, hasTime = false;
  // The defaults are day 0 of the OLE calendar, so a time without a date becomes a plain fraction
  // of a day: "6:00" gives 0.25.
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
};

bool ScanDate(Scanner& s, Parsed& p) {
  const size_t start = s.Position();
  char16_t separator = 0;
  if (s.Number(4, 4, p.year) && (s.Peek() == u'-' || s.Peek() == u'/' || s.Peek() == u'.')) {
    separator = s.Peek();
    if (s.Take(separator) && s.Number(1, 2, p.month) && s.Take(separator) && s.Number(1, 2, p.day)) return p.hasDate = true;
  }
  s.Rewind(start);
  // The failed attempt may have written fields already: "12:30" leaves 12 in year. Without the
  // reset, the time scanned next would land in that year instead of on 1899-12-30.
  p = Parsed();
  return false;
}

bool ScanTime(Scanner& s, Parsed& p) {
  const size_t start = s.Position();
  if (s.Number(1, 2, p.hour) && s.Take(u':') && s.Number(1, 2, p.minute)) {
    const size_t afterMinutes = s.Position();
    // Seconds are optional. If they do not parse, the cursor returns to just after the minutes, so
    // in "12:30:123" the rest ":123" remains and Scan refuses the whole text. The reset of second
    // drops the 12 read on the way.
    if (!(s.Take(u':') && s.Number(1, 2, p.second))) {
      s.Rewind(afterMinutes);
      p.second = 0;
    }
    return p.hasTime = true;
  }
  s.Rewind(start);
  return false;
}

bool Scan(const WideString& text, Parsed& p) {
  Scanner s(text);
  s.SkipBlanks();
  if (ScanDate(s, p)) {
    const size_t blanks = s.SkipBlanks();
    // A date may stand alone, but whatever follows it must be a time set off by at least one
    // blank.
    if (!s.AtEnd() && (blanks == 0 || !ScanTime(s, p))) return false;
  } else if (!ScanTime(s, p)) {
    return false;
  }
  s.SkipBlanks();
  return s.AtEnd();
}

// "yyyymmdd" as a date at 00:00:00; the empty value when the text is not eight characters or
// names no real date.
LDateTime EightDigits(const WideString& text) {
  if (text.Length() != 8) return LDateTime();
  // Copy counts from 1: "20240307" is cut into 2024, 03 and 07.
  const LDateTime date(text.Copy(1, 4).ToInt(), text.Copy(5, 2).ToInt(), text.Copy(7, 2).ToInt(), 0, 0, 0);
  return date.Status() == LDateTime::kValid ? date : LDateTime();
}

// What a text that is no date gives when the caller wants the empty value for it.
LDateTime NumberOrEmpty(const WideString& text) { return text.ToInt() >= 1 ? EightDigits(text) : LDateTime(); }

LDateTime GeneralOrNumber(const WideString& text, Keep keep) {
  double value = 0;
  return ParseGeneral(text, keep, value) ? LDateTime(value) : NumberOrEmpty(text);
}

std::vector<WideString> SplitOn(const WideString& text, char16_t delimiter) {
  std::vector<WideString> pieces;
  text.Split(pieces, delimiter);
  return pieces;
}

LDateTime DateAndTime(const WideString& text) {
  const std::vector<WideString> pieces = SplitOn(text, u' ');
  if (pieces.size() == 1) {
    const auto date = SplitOn(pieces[0], u'-');
    if (date.size() == 3) {
      const int y = date[0].ToInt(), m = date[1].ToInt(), d = date[2].ToInt();
      // An all-zero date means no date and gives the empty value. Other impossible dates, such as
      // 2023-02-30, reach the constructor and come back marked invalid, without trying the general
      // scan.
      if (y == 0 && m == 0 && d == 0) return LDateTime();
      return LDateTime(y, m, d, 0, 0, 0);
    }
  } else if (pieces.size() == 2) {
    const auto date = SplitOn(pieces[0], u'-');
    const auto time = SplitOn(pieces[1], u':');
    if (date.size() == 3 && time.size() == 3) {
      const int y = date[0].ToInt(), m = date[1].ToInt(), d = date[2].ToInt();
      const int h = time[0].ToInt(), mi = time[1].ToInt(), s = time[2].ToInt();
      if (y == 0 && m == 0 && d == 0 && h == 0 && mi == 0 && s == 0) return LDateTime();
      return LDateTime(y, m, d, h, mi, s);
    }
  }
  return GeneralOrNumber(text, Keep::DateAndTime);
}

}  // namespace

bool ParseGeneral(const WideString& text, Keep keep, double& value) {
  Parsed p;
  if (!Scan(text, p)) return false;
  // Cleared before the validity check, so an impossible time does not spoil a date whose time is
  // dropped anyway: "2024-03-07 25:00" still gives 2024-03-07.
  if (keep == Keep::DateOnly) p.hour = p.minute = p.second = 0;
  if (keep == Keep::TimeOnly) {
    p.year = 1899;
    p.month = 12;
    p.day = 30;
  }
  // The six-field construction refuses dates that do not exist (2023-02-30, 25:00).
  const LDateTime date(p.year, p.month, p.day, p.hour, p.minute, p.second);
  // On failure, value is left as the caller set it.
  if (date.Status() != LDateTime::kValid) return false;
  value = date.Value();
  return true;
}

LDateTime ParseGeneralWithFallback(const WideString& text) {
  if (text.TrimRight().empty()) return LDateTime();
  double value = 0;
  if (ParseGeneral(text, Keep::DateAndTime, value)) return LDateTime(value);
  if (text.ToInt() >= 1) return EightDigits(text);
  // Not a date: value 0 marked invalid (fields that name no day give exactly that).
  return LDateTime(0, 0, 0, 0, 0, 0);
}

LDateTime ParseByKind(const WideString& text, int32_t kind) {
  if (text.TrimRight().empty()) return LDateTime();
  if (kind == LDateTime::kDateAndTime) return DateAndTime(text);
  if (kind == LDateTime::kDateOnly) {
    const auto date = SplitOn(text, u'-');
    // Unlike kDateAndTime, this path has no special case for zeros: "0000-00-00" comes back marked
    // invalid, not empty.
    if (date.size() == 3) return LDateTime(date[0].ToInt(), date[1].ToInt(), date[2].ToInt(), 0, 0, 0);
    return GeneralOrNumber(text, Keep::DateOnly);
  }
  // Kinds other than the two tested above are all read as a time.
  return GeneralOrNumber(text, Keep::TimeOnly);
}

}  // namespace datetext
