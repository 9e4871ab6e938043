// What the peer tests of the cloud clients share: the environment their peer script sets, and a
// log sink that keeps every record for inspection.
#pragma once

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "SysUtils/Log.h"
#include "SysUtils/Strings.h"

inline AnsiString Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? AnsiString(value) : AnsiString();
}

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CaptureSink : public LLogSink {
 public:
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(AnsiString(tag) + " | " + AnsiString(text));
  }
  void LogException(const std::exception& e, const char*, int32_t) override { Write(2, u"Exception", WideString(e.what())); }
  std::vector<AnsiString> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  std::vector<AnsiString> Matching(const char* text) {
    std::vector<AnsiString> found;
    for (const AnsiString& line : Lines())
      if (line.Contains(text)) found.push_back(line);
    return found;
  }

 private:
  std::mutex lock_;
  std::vector<AnsiString> lines_;
};
