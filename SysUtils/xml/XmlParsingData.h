// LXmlParsingData: the parser's cursor during one parse of a document. It counts rows and columns
// incrementally from the last stamped position, so stamping every node costs one pass over the
// text in all. It also carries the current element depth.
#pragma once

#include <cstdint>

#include "SysUtils/XmlBase.h"

class LXmlParsingData {
 public:
  // Counting starts at start with the given row and column; a tab size below 1 turns it off.
  LXmlParsingData(const char* start, int32_t tabSize, int32_t row, int32_t col)
      : stamp_(start), tabSize_(tabSize) {
    cursor_.row = row;
    cursor_.col = col;
  }

  // Moves the cursor forward to now (a position before the last stamp changes nothing). A tab
  // goes to the next multiple of the tab size; CR, LF, CR LF and LF CR start one new row; in UTF-8
  // a multi-byte character is one column and the byte-order-mark sequences none; NUL stops.
  void Stamp(const char* now, LXmlEncoding encoding);
  const LXmlCursor& Cursor() const { return cursor_; }

  int32_t depth = 0;

 private:
  LXmlCursor cursor_;
  const char* stamp_;
  int32_t tabSize_;
};
