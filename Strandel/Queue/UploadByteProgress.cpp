#include "Strandel/UploadByteProgress.h"

#include <algorithm>

#include "Strandel/Commands.h"
#include "Strandel/UpQueueData.h"
#include "SysUtils/JSON.h"

LUploadByteProgress::LUploadByteProgress(LUpQueueData& job, int32_t worker, uint64_t size)
    : job_(job), worker_(std::clamp<int32_t>(worker, 0, LUpQueueData::kWorkers - 1)), size_(size) {}

LUploadByteProgress::~LUploadByteProgress() { job_.BytesInFlight[worker_].store(0); }

void LUploadByteProgress::Reset() {
  job_.BytesInFlight[worker_].store(0);
  shown_ = 0;
}

void LUploadByteProgress::OnProgress(int32_t percent) {
  percent = std::clamp<int32_t>(percent, 0, 100);
  job_.BytesInFlight[worker_].store(size_ * static_cast<uint64_t>(percent) / 100);
  const auto now = std::chrono::steady_clock::now();
  int64_t none = 0;
  if (percent > 0)
    job_.BytesSinceMs.compare_exchange_strong(
        none, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  // The file's end is counted by the queue, which repaints then.
  if (percent == shown_ || percent == 100 || now - lastRepaint_ < kRepaintMs) return;
  shown_ = percent;
  lastRepaint_ = now;
  LJSON message;
  message["command"].SetInt(cmd::kRepaint);
  message["StudyUID"].SetString(job_.StudyUID);
  LFrameObject::UserMessageTo(job_.Window, message);
}
