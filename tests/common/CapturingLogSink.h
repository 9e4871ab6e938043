// Test helper: installs itself as the log sink for its lifetime and keeps every record.
#pragma once

#include <mutex>
#include <vector>

#include "SysUtils/Log.h"

struct CapturedLogRecord {
  int32_t level;
  WideString tag;
  WideString text;
};

class CapturingLogSink : public LLogSink {
 public:
  CapturingLogSink() { previous_ = SetLogSink(this); }
  ~CapturingLogSink() override { SetLogSink(previous_); }
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({level, tag, text});
  }
  int32_t Verbosity() const override { return verbosity_; }
  void SetVerbosity(int32_t v) { verbosity_ = v; }
  std::vector<CapturedLogRecord> Records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // True when some record's text contains the fragment.
  bool Contains(const WideString& fragment) const {
    for (const auto& r : Records())
      if (r.text.Contains(fragment) || r.tag.Contains(fragment)) return true;
    return false;
  }
  // The records of the level whose text contains the fragment.
  size_t CountAt(int32_t level, const WideString& fragment) const {
    size_t count = 0;
    for (const auto& r : Records()) count += r.level == level && r.text.Contains(fragment);
    return count;
  }

 private:
  LLogSink* previous_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<CapturedLogRecord> records_;
  int32_t verbosity_ = 0;
};
