// Broken preconditions of the XML model: logged at level 2 under "Assert " and thrown as a standard
// exception, so a misuse by the calling code surfaces where it happens.
#pragma once

[[noreturn]] void XmlAssertFailed(const char* expression, const char* sourceFile, int line);

#define XML_ASSERT(condition) \
  do {                        \
    if (!(condition)) XmlAssertFailed(#condition, __FILE__, __LINE__); \
  } while (0)
