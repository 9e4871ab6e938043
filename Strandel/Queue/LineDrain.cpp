#include "Strandel/LineDrain.h"

#include <algorithm>

void LLineDrain::Begin(int64_t nowMs) {
  beginMs_ = nowMs;
  fill_ = 0;
  paced_.clear();
  stepMs_ = 0;
  lastSentMs_ = 0;
  lastSent_ = 0;
  ownRate_ = false;
}

void LLineDrain::Answered(int64_t nowMs) {
  if (ownRate_ || lastSent_ == 0) return;
  // A body answered within moments tells the least the line carries: without it, a fast line whose
  // store then stops answering a part would wait out the request's silence limit before the
  // stall is said. A small body's answer tells only the store's round trip.
  const int64_t spanMs = std::max<int64_t>(nowMs - beginMs_, 1);
  if (spanMs < kLeastSpanMs && lastSent_ < kLeastAnsweredBody) return;
  rate_ = paceRate_ = static_cast<double>(lastSent_) * 1000.0 / static_cast<double>(spanMs);
}

void LLineDrain::Sent(int64_t nowMs, uint64_t sent) {
  if (beginMs_ == 0) Begin(nowMs);
  // The writes of one moment are one step of the line: what the buffers had room for at once.
  if (nowMs - stepMs_ >= kSampleMs) {
    stepMs_ = nowMs;
    stepRate_ = rate_;
    stepPaceRate_ = paceRate_;
    stepOwnRate_ = ownRate_;
  }
  lastSentMs_ = nowMs;
  lastSent_ = sent;
  Pace(nowMs, sent);
  // The body's last step carries what was left of it, not what the buffers had room for: a pace
  // measured up to it is too slow by what was missing (on a line that takes bytes in steps seconds
  // apart, a fifth and more), and the drain timed at that pace too long. The pace is the one the
  // steps before it told.
  if (body_ > 0 && sent >= body_) {
    if (stepRate_ > 0) rate_ = stepRate_;
    if (stepPaceRate_ > 0) paceRate_ = stepPaceRate_;
    if (stepRate_ > 0) ownRate_ = stepOwnRate_;
  }
}

void LLineDrain::Pace(int64_t nowMs, uint64_t sent) {
  if (nowMs - beginMs_ < kFillMs) {
    fill_ = std::max(fill_, sent);
    return;
  }
  // The first send after the fill is where the line's pace is measured from.
  if (!paced_.empty() && paced_.back().sent == sent) return;
  // After a hold the pace starts anew: a window across it tells neither the line before nor after.
  if (!paced_.empty() && nowMs - paced_.back().ms >= kHeldMs) paced_.clear();
  // Sends close together make one sample: a fast line reports many a second.
  if (paced_.size() > 1 && nowMs - paced_[paced_.size() - 2].ms < kSampleMs)
    paced_.back() = {nowMs, sent};
  else
    paced_.push_back({nowMs, sent});
  while (paced_.size() > 2 && nowMs - paced_[1].ms >= kRateWindowMs) paced_.pop_front();
  const Sample& first = paced_.front();
  if (nowMs - first.ms >= kLeastSpanMs && sent > first.sent) {
    rate_ = paceRate_ = static_cast<double>(sent - first.sent) * 1000.0 / static_cast<double>(nowMs - first.ms);
    ownRate_ = true;
    // A line that slows shows it in its last seconds before the window does: the buffers drain at
    // the slower pace (a body written just after the line slowed leaves them full of the bytes it
    // took at the old one).
    for (auto it = paced_.rbegin(); it != paced_.rend(); ++it) {
      if (nowMs - it->ms < kLeastSpanMs) continue;
      if (sent > it->sent)
        rate_ = std::min(rate_, static_cast<double>(sent - it->sent) * 1000.0 / static_cast<double>(nowMs - it->ms));
      break;
    }
  }
}

int64_t LLineDrain::DrainedMs() const {
  if (lastSentMs_ == 0 || fill_ == 0 || rate_ <= 0) return 0;
  // What the line carried while the request filled the buffers is no longer in them. Buffers that
  // grow as the request goes on (the system's socket buffers do) hold what was sent beyond what the
  // line carried since the request began.
  const auto carriedBy = [&](int64_t ms) { return rate_ * static_cast<double>(ms - beginMs_) / 1000.0; };
  const double buffered = std::max(static_cast<double>(fill_) - carriedBy(std::min(lastSentMs_, beginMs_ + kFillMs)),
                                   static_cast<double>(lastSent_) - carriedBy(lastSentMs_));
  if (buffered <= 0) return 0;
  const auto drainMs = static_cast<int64_t>(buffered * 1000.0 / rate_);
  return lastSentMs_ + std::min(drainMs, kMostDrainMs);
}

int64_t LLineDrain::AwaitedMs() const {
  if (body_ == 0 || lastSentMs_ == 0 || lastSent_ < body_ || rate_ > 0) return 0;
  return lastSentMs_ + kMostAwaitedMs;
}
