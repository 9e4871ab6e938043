// LPipelineStream: one end of a pipe between a producing and a consuming thread. The writing end
// announces the number of bytes that will pass (SetSize) and writes them; the reading end learns
// the size (GetSize, which waits for it) and reads them as they arrive. The bytes travel in blocks
// of kBlockSize in a queue the two ends share; the writer never waits for the reader.
//
// An end destroyed before all announced bytes have passed aborts the transfer: the other end's
// next call throws. Each end belongs to one thread; the two ends may live on two threads.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "SysUtils/Stream.h"

class LMemoryStream;

class LPipelineStream : public LStream {
 public:
  static constexpr uint32_t kBlockSize = 0xFFFFF;
  enum Mode : int32_t { kReading = 1, kWriting = 2 };

  // The two ends of one new pipeline: first the writing end, then the reading end. With
  // waitForReader set, the writer's last Write returns only once the reading end is gone.
  static std::pair<std::unique_ptr<LPipelineStream>, std::unique_ptr<LPipelineStream>> CreatePair(
      bool waitForReader = false);

  ~LPipelineStream() override;
  LPipelineStream(const LPipelineStream&) = delete;
  LPipelineStream& operator=(const LPipelineStream&) = delete;

  // Bytes moved through this end so far.
  uint64_t GetPosition() override { return static_cast<uint64_t>(position_); }
  void SetPosition(uint64_t) override {}
  // Reading end: waits until the writer has announced the size, then returns it. Throws when
  // the writer is gone first.
  uint64_t GetSize() override;
  // Writing end: announces the number of bytes that will pass. Reading end: nothing.
  void SetSize(uint64_t size) override;
  // Reading end: returns what has arrived up to count bytes, waiting while nothing has; stops at
  // the announced size. Writing end: 0.
  uint32_t Read(void* buffer, uint32_t count) override;
  // Writing end: queues the bytes and returns count. Reading end: 0.
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint64_t Seek(int64_t, int32_t) override { return 0; }
  int32_t StreamType() override { return kPipelineStreamType; }

  Mode GetMode() const { return mode_; }

 private:
  struct State;
  LPipelineStream(Mode mode, std::shared_ptr<State> shared, bool waitForReader);

  // 64-bit counts: a transfer of 2 GiB or more must not wrap the counters.
  int64_t position_ = 0;
  Mode mode_;
  LMemoryStream* readBlock_ = nullptr;
  uint32_t readOffset_ = 0;
  LMemoryStream* writeBlock_ = nullptr;
  uint32_t writeOffset_ = 0;
  std::shared_ptr<State> shared_;
  bool waitForReader_;
};
