// LUploadByteProgress: what a store client reports of one file a worker puts into the store. The
// share of the file's size sent so far goes into the worker's slot of the job's BytesInFlight, and
// the job's window is asked to repaint (3509) when the percentage moved, at most every kRepaintMs,
// and at once, with "moved" true, at the first move of each try (the list then drops a failure shown),
// so the row of a study of one large object moves while it goes up. It also records in the job's
// BytesMovedMs when the file last moved, from which the list tells a stalled upload (kStallMs
// without a move) from a slow one without asking the worker, which may sit in a try for minutes.
#pragma once

#include <chrono>
#include <cstdint>

#include "WebService/ObjClient.h"

class LUpQueueData;

class LUploadByteProgress final : public LObjProgressNotifyEvent {
 public:
  static constexpr std::chrono::milliseconds kRepaintMs{250};
  // Unscaled; the list scales it with the system's time scale.
  static constexpr int64_t kStallMs = 20000;
  // The steady clock in milliseconds, as BytesMovedMs and BytesSinceMs hold it.
  static int64_t SteadyNowMs();

  LUploadByteProgress(LUpQueueData& job, int32_t worker, uint64_t size);
  // The slot goes back to 0: the file is stored (the queue counts it then) or given up.
  ~LUploadByteProgress() override;
  LUploadByteProgress(const LUploadByteProgress&) = delete;
  LUploadByteProgress& operator=(const LUploadByteProgress&) = delete;

  void OnProgress(int32_t percent) override;
  // A failed try: nothing of the file counts as sent.
  void Reset();
  // When the file last moved (its tries began or its sent share grew), as SteadyNowMs: a try
  // that moved bytes gives the file's tries more time.
  int64_t LastMovedMs() const;

 private:
  LUpQueueData& job_;
  const int32_t worker_;
  const uint64_t size_;
  int32_t shown_ = 0;
  int32_t moved_ = 0;  // the highest share of this try, for BytesMovedMs
  std::chrono::steady_clock::time_point lastRepaint_{};
};
