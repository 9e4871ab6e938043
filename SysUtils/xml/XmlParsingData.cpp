/*
 * Advances the row and column over the text between the last stamped position and the new one,
 * then stores both with the position reached.
 */
#include "XmlParsingData.h"

#include "XmlScan.h"

void LXmlParsingData::Stamp(const char* now, LXmlEncoding encoding) {
  if (tabSize_ < 1 || now == nullptr) return;
  int32_t row = cursor_.row;
  int32_t col = cursor_.col;
  const char* p = stamp_;
  while (p < now) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == 0) break;
    if (c == '\r' || c == '\n') {
      ++row;
      col = 0;
      ++p;
      if ((c == '\r' && *p == '\n') || (c == '\n' && *p == '\r')) ++p;
    } else if (c == '\t') {
      ++p;
      // With a tab size of 4, column 5 goes to (5 / 4 + 1) * 4 = 8, and column 8 goes to 12.
      col = (col / tabSize_ + 1) * tabSize_;
    } else if (encoding == kXmlEncodingUtf8 && c >= 0x80) {
      if (xml_scan::ByteOrderMarkAt(p)) {
        p += 3;
        continue;
      }
      // A sequence cut short by a NUL ends at the NUL.
      const int length = xml_scan::Utf8Length(c);
      ++p;
      for (int i = 1; i < length && *p; ++i) ++p;
      ++col;
    } else {
      ++p;
      ++col;
    }
  }
  cursor_.row = row;
  cursor_.col = col;
  stamp_ = p;
}
