// The import tool's log: records go to standard error as "LEVEL TAG: TEXT", and only once the
// command asks for them, so that the upload thread's start-up is not what the tool reports.
#pragma once

#include <atomic>
#include <iostream>

#include "SysUtils/Log.h"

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
