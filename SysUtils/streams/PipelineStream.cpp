#include "SysUtils/PipelineStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>

#include "SysUtils/CriticalSection.h"
#include "SysUtils/EventObject.h"
#include "SysUtils/MemoryStream.h"

namespace {

constexpr const char* kWriteError = "The pipeline data write error occurs, the read process is aborted.";
constexpr const char* kReadError = "Pipeline data read error has occurred, the writing process is aborted.";
constexpr const char* kSizeNotSet = "ERROR:LPipelineStream data size is not set,can not write.";

}  // namespace

// Shared by the two ends; lives until the last end is gone.
struct LPipelineStream::State {
  LCriticalSection lock;
  LEventObject event{true, false};  // data or the size arrived; the reader resets it
  std::deque<std::unique_ptr<LMemoryStream>> blocks;  // under lock
  int64_t available = 0;                               // under lock
  int32_t references = 2;                              // under lock
  std::atomic<bool> aborted{false};
  std::atomic<int64_t> totalSize{0};
};

std::pair<std::unique_ptr<LPipelineStream>, std::unique_ptr<LPipelineStream>> LPipelineStream::CreatePair(
    bool waitForReader) {
  auto shared = std::make_shared<State>();
  std::unique_ptr<LPipelineStream> writer(new LPipelineStream(kWriting, shared, waitForReader));
  std::unique_ptr<LPipelineStream> reader(new LPipelineStream(kReading, shared, false));
  return {std::move(writer), std::move(reader)};
}

LPipelineStream::LPipelineStream(Mode mode, std::shared_ptr<State> shared, bool waitForReader)
    : mode_(mode), shared_(std::move(shared)), waitForReader_(waitForReader) {}

LPipelineStream::~LPipelineStream() {
  State& state = *shared_;
  const int64_t total = state.totalSize.load(std::memory_order_acquire);
  // A writer gone before it announced a size would leave the reader waiting for ever.
  if (position_ < total || (mode_ == kWriting && total == 0)) state.aborted.store(true, std::memory_order_release);
  if (mode_ == kWriting) state.event.Set();
  LCriticalSectionHold hold(state.lock);
  --state.references;
  // The queued blocks and the state go with the last of the two shared pointers.
}

uint64_t LPipelineStream::GetSize() {
  State& state = *shared_;
  if (mode_ == kReading) {
    while (state.totalSize.load(std::memory_order_acquire) == 0) {
      if (state.aborted.load(std::memory_order_acquire)) throw std::runtime_error(kWriteError);
      state.event.Wait(LEventObject::INFINITE);
      state.event.Reset();
    }
    if (state.aborted.load(std::memory_order_acquire) && state.totalSize.load(std::memory_order_acquire) == 0)
      throw std::runtime_error(kWriteError);
  }
  return static_cast<uint64_t>(state.totalSize.load(std::memory_order_acquire));
}

void LPipelineStream::SetSize(uint64_t size) {
  if (mode_ != kWriting) return;
  shared_->totalSize.store(static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX)), std::memory_order_release);
  shared_->event.Set();
}

uint32_t LPipelineStream::Write(const void* buffer, uint32_t count) {
  if (mode_ != kWriting) return 0;
  State& state = *shared_;
  if (state.totalSize.load(std::memory_order_acquire) == 0) throw std::runtime_error(kSizeNotSet);
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t placed = 0;
  while (placed < count) {
    if (state.aborted.load(std::memory_order_acquire)) throw std::runtime_error(kReadError);
    if (!writeBlock_) {
      auto block = std::make_unique<LMemoryStream>(8192);
      block->SetSize(kBlockSize);
      writeBlock_ = block.get();
      writeOffset_ = 0;
      LCriticalSectionHold hold(state.lock);
      state.blocks.push_back(std::move(block));
    }
    const uint32_t piece = std::min(count - placed, kBlockSize - writeOffset_);
    // The bytes are copied outside the lock: the reader touches only bytes already counted in
    // available, which grows under the lock after the copy.
    std::memcpy(writeBlock_->Memory() + writeOffset_, in + placed, piece);
    writeOffset_ += piece;
    if (writeOffset_ == kBlockSize) writeBlock_ = nullptr;
    placed += piece;
    position_ += piece;
    {
      LCriticalSectionHold hold(state.lock);
      state.available += piece;
    }
    state.event.Set();
  }
  if (waitForReader_ && position_ >= state.totalSize.load(std::memory_order_acquire)) {
    for (;;) {
      {
        LCriticalSectionHold hold(state.lock);
        if (state.references <= 1) break;
      }
      if (state.aborted.load(std::memory_order_acquire)) throw std::runtime_error(kReadError);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return count;
}

uint32_t LPipelineStream::Read(void* buffer, uint32_t count) {
  if (mode_ != kReading) return 0;
  State& state = *shared_;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count && position_ < state.totalSize.load(std::memory_order_acquire)) {
    int64_t available;
    {
      LCriticalSectionHold hold(state.lock);
      available = state.available;
      // Reset while nothing is waiting, under the lock: the writer adds under the same lock and
      // sets the event after that, so no wake-up is lost and no stale one makes the wait spin.
      if (available == 0) state.event.Reset();
      if (available > 0 && !readBlock_) {
        readBlock_ = state.blocks.front().get();
        readOffset_ = 0;
      }
    }
    if (available == 0) {
      if (state.aborted.load(std::memory_order_acquire)) throw std::runtime_error(kWriteError);
      state.event.Wait(LEventObject::INFINITE);
      continue;
    }
    // Never beyond the announced size: bytes written past it are not part of the transfer.
    const int64_t left = state.totalSize.load(std::memory_order_acquire) - position_;
    const auto piece = static_cast<uint32_t>(
        std::min<int64_t>({static_cast<int64_t>(count - done), static_cast<int64_t>(kBlockSize - readOffset_), available, left}));
    std::memcpy(out + done, readBlock_->Memory() + readOffset_, piece);
    readOffset_ += piece;
    done += piece;
    position_ += piece;
    LCriticalSectionHold hold(state.lock);
    if (readOffset_ == kBlockSize) {
      state.blocks.pop_front();
      readBlock_ = nullptr;
    }
    state.available -= piece;
    if (state.available == 0) state.event.Reset();
  }
  return done;
}
