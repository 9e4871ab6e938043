#include "Strandel/UploadByteProgress.h"

#include <algorithm>

#include "Strandel/Commands.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/JSON.h"

LUploadByteProgress::LUploadByteProgress(LUpQueueData& job, int32_t worker, uint64_t size)
    : job_(job), worker_(std::clamp<int32_t>(worker, 0, LUpQueueData::kWorkers - 1)), size_(size) {
  job_.BytesMovedMs[worker_].store(SteadyNowMs());
}

LUploadByteProgress::~LUploadByteProgress() {
  job_.BytesInFlight[worker_].store(0);
  job_.BytesMovedMs[worker_].store(0);
}

int64_t LUploadByteProgress::LastMovedMs() const { return job_.BytesMovedMs[worker_].load(); }

int64_t LUploadByteProgress::SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LUploadByteProgress::Reset() {
  job_.BytesInFlight[worker_].store(0);
  shown_ = 0;
  moved_ = 0;
}

void LUploadByteProgress::OnProgress(int32_t percent) {
  percent = std::clamp<int32_t>(percent, 0, 100);
  job_.BytesInFlight[worker_].store(size_ * static_cast<uint64_t>(percent) / 100);
  const auto now = std::chrono::steady_clock::now();
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  int64_t none = 0;
  if (percent > 0) job_.BytesSinceMs.compare_exchange_strong(none, nowMs);
  // The first move of a try is always told: the list drops the failure it shows then.
  const bool firstMove = moved_ == 0 && percent > 0;
  if (percent > moved_) {
    moved_ = percent;
    job_.BytesMovedMs[worker_].store(nowMs);
  }
  // The file's end is counted by the queue, which repaints then.
  if (!firstMove && (percent == shown_ || percent == 100 || now - lastRepaint_ < kRepaintMs)) return;
  shown_ = percent;
  lastRepaint_ = now;
  LJSON message;
  message["command"].SetInt(cmd::kRepaint);
  message["StudyUID"].SetString(job_.StudyUID);
  if (firstMove) message["moved"].SetBool(true);
  LFrameObject::UserMessageTo(job_.Window, message);
}
