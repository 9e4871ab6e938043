/*
 * Logs a failed expression at level 2 with its file name and line, then throws it as
 * std::runtime_error.
 */
#include "SysUtils/Assert.h"

#include <stdexcept>

#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

void Assert(WideString expression, WideString sourceFile, int32_t line) {
  const AnsiString message = AnsiString("Expression: ") + AnsiString(expression);
  Log(2, u"Assert ", ExtractFileName(sourceFile) + u":" + WideString(line) + u" " + WideString(message));
  throw std::runtime_error(message);
}
