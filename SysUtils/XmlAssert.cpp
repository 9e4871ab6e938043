/*
 * Logs a failed check as file name, line and expression, then throws std::logic_error with the
 * same expression text, so it never returns.
 */
#include "XmlAssert.h"

#include <stdexcept>
#include <string>

#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

void XmlAssertFailed(const char* expression, const char* sourceFile, int line) {
  const std::string message = std::string("Expression: ") + expression;
  WideString text = ExtractFileName(WideString(sourceFile));
  text += u":";
  text += WideString(line);
  text += u" ";
  text += WideString(message.c_str());
  Log(2, u"Assert ", text);
  throw std::logic_error(message);
}
