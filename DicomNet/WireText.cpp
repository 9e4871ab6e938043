/*
 * Strips wire padding, makes values from a peer fit for log lines and writes the module's log
 * records. UIDWithName escapes both the UID and its dictionary name; the logging functions escape
 * nothing, so callers do that before they hand a text over.
 */
#include "WireText.h"

#include "DicomSet/UIDNames.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"

namespace dicomnet {

AnsiString TrimPadding(const AnsiString& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\0' || text[end - 1] == ' ')) --end;
  return AnsiString(text.data(), end);
}

AnsiString EscapeForLog(const AnsiString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  AnsiString out;
  out.reserve(text.size());
  // unsigned matters: as signed chars, bytes from 0x80 up would count as below 0x20. They pass
  // unchanged, while a line feed becomes \x0A.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

AnsiString UIDWithName(const AnsiString& uid) {
  return EscapeForLog(uid) + "(" + EscapeForLog(dicom::GetUIDName(uid)) + ")";
}

void LogAt(int32_t verbosity, const char16_t* tag, const AnsiString& text) {
  if (LogLevelEnabled(verbosity)) Log(0, tag, WideString(text.c_str()));
}

void LogLine(const char16_t* tag, const AnsiString& text) { Log(0, tag, WideString(text.c_str())); }

void LogTimedHeader(int32_t verbosity, const char16_t* tag, const char* prefix) {
  if (!LogLevelEnabled(verbosity)) return;
  Log(0, tag, WideString(prefix) + LDateTime::Now().TimeString() + u")");
}

}  // namespace dicomnet
