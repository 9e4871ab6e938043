// LUploadByteProgress: what a store client reports of one file a worker puts into the store. The
// share of the file's size sent so far goes into the worker's slot of the job's BytesInFlight, and
// the job's window is asked to repaint (3509) when the percentage moved, at most every kRepaintMs,
// so the row of a study of one large object moves while it goes up.
#pragma once

#include <chrono>
#include <cstdint>

#include "WebService/ObjClient.h"

class LUpQueueData;

class LUploadByteProgress final : public LObjProgressNotifyEvent {
 public:
  static constexpr std::chrono::milliseconds kRepaintMs{250};

  LUploadByteProgress(LUpQueueData& job, int32_t worker, uint64_t size);
  // The slot goes back to 0: the file is stored (the queue counts it then) or given up.
  ~LUploadByteProgress() override;
  LUploadByteProgress(const LUploadByteProgress&) = delete;
  LUploadByteProgress& operator=(const LUploadByteProgress&) = delete;

  void OnProgress(int32_t percent) override;
  // A failed try: nothing of the file counts as sent.
  void Reset();

 private:
  LUpQueueData& job_;
  const int32_t worker_;
  const uint64_t size_;
  int32_t shown_ = 0;
  std::chrono::steady_clock::time_point lastRepaint_{};
};
