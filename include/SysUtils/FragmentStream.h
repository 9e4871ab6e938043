// LFragmentStream: several streams presented as one, end to end. The fragments are not owned and
// keep their sizes: reads and writes stay within the sum of their sizes. Each fragment's own
// position is put back after a transfer.
#pragma once

#include <cstdint>

#include "SysUtils/Stream.h"
#include "SysUtils/Vector.h"

class LFragmentStream : public LStream {
 public:
  explicit LFragmentStream(const LVector<LStream*>& fragments);

  uint64_t GetPosition() override { return position_; }
  // Positions beyond the end stop at the end.
  void SetPosition(uint64_t position) override;
  // The sum of the fragments' sizes.
  uint64_t GetSize() override;
  void SetSize(uint64_t) override {}
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  int32_t StreamType() override { return kFragmentStreamType; }

 private:
  // Walks the fragments from the one holding the position; moves at most count bytes.
  template <class Transfer>
  uint32_t Walk(uint32_t count, Transfer transfer);

  LVector<LStream*> fragments_;
  uint64_t position_ = 0;
};
