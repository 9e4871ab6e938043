// LSourceComparison: the target of a download that holds none of the object: each byte written is
// compared, as it arrives, with the source's byte at the same place. A download that is cut back and
// resumed (SetSize, SetPosition) compares what it writes again; a difference in bytes it cut off no
// longer counts. The stopped hook, asked at every write, ends the download (LookStopped is thrown
// through the client) so a stop does not wait for a large object to arrive over a slow line.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "SysUtils/Stream.h"

class LSourceComparison final : public LStream {
 public:
  struct LookStopped : std::runtime_error {
    LookStopped() : std::runtime_error("the look at the stored object was stopped") {}
  };

  LSourceComparison(LStream& source, std::function<bool()> stopped);

  uint64_t GetPosition() override { return position_; }
  void SetPosition(uint64_t position) override { position_ = position < size_ ? position : size_; }
  uint64_t GetSize() override { return size_; }
  void SetSize(uint64_t size) override;
  // Nothing written is held.
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* buffer, uint32_t count) override;
  int32_t StreamType() override { return kPipelineStreamType; }

  // The bytes written so far are the source's from its start (true for none), as many as it has.
  bool SameBytes() const { return firstDifference_ >= size_; }
  // The source gave fewer bytes than its size where it was asked: it could not be read.
  bool SourceUnread() const { return sourceUnread_; }

 private:
  LStream& source_;
  const std::function<bool()> stopped_;
  const uint64_t sourceSize_;
  uint64_t position_ = 0;
  uint64_t size_ = 0;
  uint64_t firstDifference_ = std::numeric_limits<uint64_t>::max();
  bool sourceUnread_ = false;
  std::vector<char> piece_;
};
