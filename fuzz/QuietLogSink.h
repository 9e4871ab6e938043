// A log sink that drops every record: fuzz inputs fail on purpose, and logging each failure would
// only slow the run down.
#pragma once

#include <exception>

#include "SysUtils/Log.h"

class QuietSink : public LLogSink {
 public:
  void Write(int32_t, const WideString&, const WideString&) override {}
  void LogException(const std::exception&, const char*, int32_t) override {}
};
