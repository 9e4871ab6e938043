// The "_temp.txt" line: fields that round-trip, fields that are refused when written, and lines
// that are refused when read.
#include <gtest/gtest.h>

#include "Strandel/TempRecordLine.h"

namespace {

// Written unescaped into any text field, this value would end its own line and start another,
// "1|2|0|/path/of/victim|10", whose five fields parse as a record of its own.
constexpr char16_t kInjected[] = u"1.2.826.0.1.7\n1|2|0|/path/of/victim|10\n1.2.826.0.1.8";

bool Same(const LTempRecordLine& a, const LTempRecordLine& b) {
  return a.sop == b.sop && a.series == b.series && a.axial == b.axial && a.file == b.file && a.size == b.size;
}

TEST(TempRecordLine, FieldsRoundTripOrAreRefused) {
  // Built by count, because a literal converted to a string ends at its first NUL and the
  // character under test would be lost.
  const std::u16string nul(1, u'\0');
  const struct {
    LTempRecordLine line;
    bool written;
  } cases[] = {
      {{u"1.2.3", u"1.2.4", true, u"/q/dicom/1.2.3.dcm", 524288}, true},
      {{u"1.2.3", u"", false, u"/q/dicom/x.dcm", -1}, true},
      // A character whose GB18030 form ends in the byte of '|'.
      {{u"1.2.3", u"1.2.4", false, u"/q/\u4e85\u6d4b\u8bd5/x.dcm", 7}, true},
      {{kInjected, u"1.2.4", true, u"/q/dicom/x.dcm", 1}, false},
      {{u"1.2.3", kInjected, true, u"/q/dicom/x.dcm", 1}, false},
      {{u"1.2.3", u"1.2.4", true, kInjected, 1}, false},
      {{u"1|2", u"1.2.4", true, u"/q/x.dcm", 1}, false},
      {{u"1.2", u"1|2", true, u"/q/x.dcm", 1}, false},
      {{u"1.2", u"1.2", true, u"/q/a|b.dcm", 1}, false},
      {{u"1.2\r", u"1.2", true, u"/q/x.dcm", 1}, false},
      {{u"1.2", u"1.2\n", true, u"/q/x.dcm", 1}, false},
      {{u"1.2", u"1.2", true, u"/q/\rx.dcm", 1}, false},
      {{u"1.2" + nul, u"1.2", true, u"/q/x.dcm", 1}, false},
      {{u"1.2", u"1.2" + nul + u"3", true, u"/q/x.dcm", 1}, false},
      {{u"1.2", u"1.2", true, u"/q/x" + nul + u".dcm", 1}, false},
      {{u"1.2", u"1.2", true, u"", 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(AnsiString(c.line.sop + u" " + c.line.series + u" " + c.line.file));
    // The text starts out non-empty so that a refusal has to clear it: a caller that ignores the
    // result then appends nothing, not a stale line.
    AnsiString text = "old";
    ASSERT_EQ(FormatTempRecordLine(c.line, text), c.written);
    if (!c.written) {
      EXPECT_TRUE(text.empty());
      continue;
    }
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // The first '\n' being the last character proves that no field brought in a break of its own.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    LTempRecordLine back;
    // Only the '\n' is cut off, as when a file is split at '\n'. The '\r' stays, and the parser
    // accepts exactly one.
    ASSERT_TRUE(ParseTempRecordLine(text.substr(0, text.size() - 1), back));
    EXPECT_TRUE(Same(back, c.line));
  }
}

TEST(TempRecordLine, MalformedLinesAreRefusedAndOldLinesLoad) {
  // The count of fields must be exactly five, the flag 0 or 1, the path non-empty and the size a
  // whole number in range. The NUL case passes its length, 18 + 1 + 6 = 25 bytes, or the text
  // would stop at the NUL.
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {"1.2.3|1.2.4|1|/q/dicom/1.2.3.dcm|123", true},
      {"1.2.3|1.2.4|0|/q/dicom/1.2.3.dcm|-1\r", true},
      {"1.2.3||0|/q/x.dcm|0", true},
      {"1.2.3|1.2.4|1|/q/x.dcm", false},
      {"1|2|0|/path/of/victim|10|1.2.826.0.1.8", false},
      {"1.2.3|1.2.4|2|/q/x.dcm|1", false},
      {"1.2.3|1.2.4||/q/x.dcm|1", false},
      {"1.2.3|1.2.4|1|/q/x.dcm|", false},
      {"1.2.3|1.2.4|1|/q/x.dcm|12a", false},
      {"1.2.3|1.2.4|1|/q/x.dcm|99999999999", false},
      {"1.2.3|1.2.4|1||1", false},
      {"1.2.3|1.2.4|1|/q/x.dcm|1\r\r", false},
      {std::string("1.2.3|1.2.4|1|/q/x\0.dcm|1", 25), false},
      {"", false},
  };
  for (const auto& c : cases) {
    LTempRecordLine line;
    EXPECT_EQ(ParseTempRecordLine(AnsiString(c.text), line), c.read) << c.text;
  }
}

}  // namespace
