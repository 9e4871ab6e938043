#include "Strandel/TempRecordLine.h"

#include <charconv>
#include <vector>

namespace {

bool HoldsLineBytes(const AnsiString& text) { return text.find_first_of(std::string("\r\n\0", 3)) != AnsiString::npos; }

// The field in the system code page, when it can stand between two '|' on one line.
bool FieldText(const WideString& field, AnsiString& text) {
  if (field.find_first_of(std::u16string(u"|\r\n\0", 4)) != WideString::npos) return false;
  text = AnsiString(field);
  // What the code page makes of the field must still be one field of one line.
  return !HoldsLineBytes(text) && WideString(text).find(u'|') == WideString::npos;
}

bool ParseSize(const WideString& text, int32_t& size) {
  const AnsiString digits(text);
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, size);
  return !digits.empty() && error == std::errc() && stop == end;
}

}  // namespace

bool FormatTempRecordLine(const LTempRecordLine& line, AnsiString& text) {
  text.clear();
  AnsiString sop, series, file;
  if (line.file.empty() || !FieldText(line.sop, sop) || !FieldText(line.series, series) || !FieldText(line.file, file))
    return false;
  text = sop + "|" + series + "|" + (line.axial ? "1" : "0") + "|" + file + "|" +
         AnsiString(static_cast<long long>(line.size)) + "\r\n";
  return true;
}

bool ParseTempRecordLine(const AnsiString& text, LTempRecordLine& line) {
  AnsiString bytes = text;
  if (!bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  if (HoldsLineBytes(bytes)) return false;
  // Split after decoding, so that a '|' byte inside a multi-byte character splits nothing.
  const WideString decoded(bytes);
  std::vector<WideString> fields(1);
  for (const char16_t c : decoded) {
    if (c == u'|') fields.emplace_back();
    else fields.back().push_back(c);
  }
  if (fields.size() != 5 || (fields[2] != u"0" && fields[2] != u"1") || fields[3].empty()) return false;
  int32_t size = 0;
  if (!ParseSize(fields[4], size)) return false;
  line = LTempRecordLine{fields[0], fields[1], fields[2] == u"1", fields[3], size};
  return true;
}
