// The import tool's log sink: records go to standard error as "LEVEL TAG: TEXT" once Echo is
// called, up to the verbosity given there; before that they are dropped (the upload thread's
// start-up is not what the tool reports). It lives as long as the process, since the upload
// thread may log after a command.
#pragma once

#include <atomic>
#include <iostream>

#include "SysUtils/Log.h"

namespace tool {

class StderrLogSink final : public LLogSink {
 public:
  void Echo(int32_t verbosity) {
    verbosity_ = verbosity;
    echo_ = true;
  }
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    if (echo_) std::cerr << level << ' ' << tag.ToUtf8() << ": " << text.ToUtf8() << '\n';
  }
  int32_t Verbosity() const override { return verbosity_; }

 private:
  std::atomic<int32_t> verbosity_{0};
  std::atomic<bool> echo_{false};
};

// The process's one sink, installed on first use.
inline StderrLogSink& InstallStderrLogSink() {
  static StderrLogSink sink;
  SetLogSink(&sink);
  return sink;
}

}  // namespace tool
