// One line of a job's "_temp.txt": "sop|series|axial|file|size" in the system code page, ended by
// CR LF. '|' separates the fields and a line break ends the line, so a field holding '|', CR, LF or
// NUL could not be read back as written: an object UID holding "\n1|2|0|/some/file|10" would add a
// line of its own, naming a file that is not the object's. Such a line is refused when it is
// written, and a line that is not five well-formed fields is refused when it is read. The '|'
// looked for is the character, not the byte: a GB18030 character may end in the byte 0x7C.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

struct LTempRecordLine {
  WideString sop;
  WideString series;
  bool axial = false;
  WideString file;
  int32_t size = 0;
};

// The line's text with its line end; false (text emptied) when a field cannot stand on the line or
// the file is empty.
bool FormatTempRecordLine(const LTempRecordLine& line, AnsiString& text);
// The fields of one line (without its line end; a CR before it is ignored). False when the line
// holds a NUL, is not five fields, its axial flag is not "0" or "1", its size is no decimal number
// of 32 bits, or its file is empty.
bool ParseTempRecordLine(const AnsiString& text, LTempRecordLine& line);
