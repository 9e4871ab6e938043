#include "Strandel/LineDrain.h"

#include <algorithm>

void LLineDrain::Begin(int64_t nowMs) {
  beginMs_ = nowMs;
  fill_ = 0;
  paced_.clear();
  lastSentMs_ = 0;
}

void LLineDrain::Sent(int64_t nowMs, uint64_t sent) {
  if (beginMs_ == 0) Begin(nowMs);
  lastSentMs_ = nowMs;
  if (nowMs - beginMs_ < kFillMs) {
    fill_ = std::max(fill_, sent);
    return;
  }
  // The first send after the fill is where the line's pace is measured from.
  if (!paced_.empty() && paced_.back().sent == sent) return;
  // Sends close together make one sample: a fast line reports many a second.
  if (paced_.size() > 1 && nowMs - paced_[paced_.size() - 2].ms < kSampleMs)
    paced_.back() = {nowMs, sent};
  else
    paced_.push_back({nowMs, sent});
  while (paced_.size() > 2 && nowMs - paced_[1].ms >= kRateWindowMs) paced_.pop_front();
  const Sample& first = paced_.front();
  if (nowMs - first.ms >= kLeastSpanMs && sent > first.sent)
    rate_ = static_cast<double>(sent - first.sent) * 1000.0 / static_cast<double>(nowMs - first.ms);
}

int64_t LLineDrain::DrainedMs() const {
  if (lastSentMs_ == 0 || fill_ == 0 || rate_ <= 0) return 0;
  // What the line carried while the request filled the buffers is no longer in them.
  const double carried = rate_ * static_cast<double>(std::min(lastSentMs_, beginMs_ + kFillMs) - beginMs_) / 1000.0;
  const double buffered = static_cast<double>(fill_) - carried;
  if (buffered <= 0) return 0;
  const auto drainMs = static_cast<int64_t>(buffered * 1000.0 / rate_);
  return lastSentMs_ + std::min(drainMs, kMostDrainMs);
}
