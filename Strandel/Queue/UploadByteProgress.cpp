#include "Strandel/UploadByteProgress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Strandel/Commands.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/JSON.h"

LUploadByteProgress::LUploadByteProgress(LUpQueueData& job, int32_t worker, uint64_t size, uint64_t wireSize,
                                         std::function<bool()> stopped)
    : job_(job),
      worker_(std::clamp<int32_t>(worker, 0, LUpQueueData::kWorkers - 1)),
      size_(size),
      wireSize_(wireSize > 0 ? wireSize : size),
      stopped_(std::move(stopped)),
      answeredMs_(SteadyNowMs()) {
  job_.BytesMovedMs[worker_].store(answeredMs_);
}

LUploadByteProgress::~LUploadByteProgress() {
  job_.BytesInFlight[worker_].store(0);
  job_.BytesMovedMs[worker_].store(0);
  job_.BytesDrainMs[worker_].store(0);
  job_.BytesAwaitedMs[worker_].store(0);
}

int64_t LUploadByteProgress::LastMovedMs() const { return job_.BytesMovedMs[worker_].load(); }

int64_t LUploadByteProgress::SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t LUploadByteProgress::SourceShare(uint64_t wireBytes) const {
  if (wireSize_ == 0) return 0;
  const double share = static_cast<double>(std::min(wireBytes, wireSize_)) / static_cast<double>(wireSize_);
  return static_cast<uint64_t>(share * static_cast<double>(size_));
}

void LUploadByteProgress::Reset(uint64_t keptWire) {
  answered_ = requestBase_ = SourceShare(keptWire);
  requestSent_ = 0;
  moved_ = 0;
  trySent_ = trySentTold_ = 0;
  // A failed try's bytes reach nothing.
  job_.BytesDrainMs[worker_].store(0);
  job_.BytesAwaitedMs[worker_].store(0);
  job_.BytesInFlight[worker_].store(answered_);
  shown_ = answered_;
}

void LUploadByteProgress::Expect(uint64_t body) {
  drain_.Expect(body);
  wholeRequests_ = body > 0 && body >= wireSize_;
}

void LUploadByteProgress::Moved(int64_t nowMs) {
  job_.BytesMovedMs[worker_].store(nowMs);
  int64_t none = 0;
  job_.BytesSinceMs.compare_exchange_strong(none, nowMs);
}

void LUploadByteProgress::OnProgress(int32_t percent) {
  percent = std::clamp<int32_t>(percent, 0, 100);
  // The bytes a whole-file request handed over are counted as sent; the store has answered
  // nothing until it took them all.
  if (wholeRequests_ && percent < 100) {
    Publish(false);
    return;
  }
  // The request under way is answered: what it sent is the store's now.
  answered_ = std::max({answered_, size_ * static_cast<uint64_t>(percent) / 100,
                        std::min(size_, requestBase_ + SourceShare(requestSent_))});
  // The first answered share of a try is always told: the list drops the failure it shows then.
  const bool firstMove = moved_ == 0 && percent > 0;
  if (percent > moved_) {
    moved_ = percent;
    answeredMs_ = SteadyNowMs();
    Moved(answeredMs_);
    // What this try sent until now went through to the store.
    job_.RunBytesAnswered.fetch_add(trySent_ - trySentTold_);
    job_.RunLastAnsweredMs.store(answeredMs_);
    trySentTold_ = trySent_;
    drain_.Answered(SteadyNowMs());
    TellLineRate();
    // The store answered: what was on its way arrived.
    job_.BytesDrainMs[worker_].store(0);
    job_.BytesAwaitedMs[worker_].store(0);
  }
  Publish(firstMove);
}

bool LUploadByteProgress::OnBytesSent(uint64_t sent) {
  // A request that starts (or starts anew) sends from its first byte again: what it sends counts
  // anew on the line, on top of what the store answered for so far.
  const bool begins = sent < requestSent_ || requestSent_ == 0;
  if (begins) requestBase_ = answered_;
  // A request that ended unanswered (its client waits to send it again, or sends it anew) waits
  // for nothing any more: the time since its last byte is the line's quiet.
  if (begins) job_.BytesAwaitedMs[worker_].store(0);
  const uint64_t delta = sent >= requestSent_ ? sent - requestSent_ : sent;
  requestSent_ = sent;
  if (delta > 0) {
    const int64_t nowMs = SteadyNowMs();
    if (begins) drain_.Begin(nowMs);
    drain_.Sent(nowMs, sent);
    TellLineRate();
    // Once the store holds every byte of the file (its parts all kept), what a request still sends
    // is not the file's (a completion, its repeats): the file does not move, and a completion the
    // store never answers ends the tries as an outage does.
    if (size_ == 0 || answered_ < size_) {
      Moved(nowMs);
      job_.BytesDrainMs[worker_].store(drain_.DrainedMs());
      job_.BytesAwaitedMs[worker_].store(drain_.AwaitedMs());
    }
    trySent_ += delta;
    job_.RunBytesSent.fetch_add(delta);
    job_.RunShareSent.fetch_add(SourceShare(delta));
    job_.RunLastSentMs.store(nowMs);
    Publish(false);
  }
  return !(stopped_ && stopped_());
}

void LUploadByteProgress::TellLineRate() {
  if (drain_.Rate() > 0) job_.LineRate[worker_].store(static_cast<uint64_t>(std::llround(drain_.Rate())));
}

void LUploadByteProgress::Publish(bool firstMove) {
  const uint64_t inFlight = std::min(size_, std::max(answered_, requestBase_ + SourceShare(requestSent_)));
  job_.BytesInFlight[worker_].store(inFlight);
  const auto now = std::chrono::steady_clock::now();
  // The file's end is counted by the queue, which repaints then.
  if (!firstMove && (inFlight == shown_ || inFlight >= size_ || now - lastRepaint_ < kRepaintMs)) return;
  shown_ = inFlight;
  lastRepaint_ = now;
  LJSON message;
  message["command"].SetInt(cmd::kRepaint);
  message["StudyUID"].SetString(job_.StudyUID);
  if (firstMove) message["moved"].SetBool(true);
  LFrameObject::UserMessageTo(job_.Window, message);
}
