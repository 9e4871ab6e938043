/*
 * Collects compressed output in blocks of kBlockSize bytes and finally joins them into one buffer
 * of even length. AddBlock supplies the storage, and bytesInLastBlock_ tells how much of the
 * newest block counts; the earlier ones are taken as full. TakeOutput empties the block list on
 * success and on failure alike.
 */
#include "DicomJpg/DJCompressIJG.h"

#include <cstring>
#include <new>

#include "SysUtils/Log.h"

LDJCompressIJG::LDJCompressIJG(int32_t conversion, int32_t mode, uint8_t quality, uint8_t optimise,
                               int32_t smoothing, int32_t subsampling)
    : quality_(quality),
      optimise_(optimise),
      smoothing_(smoothing),
      subsampling_(subsampling),
      conversion_(conversion),
      mode_(mode) {}

void LDJCompressIJG::ReleaseBlocks() noexcept {
  blocks_.clear();
  bytesInLastBlock_ = 0;
}

// Allocation failure becomes a null return, since no exception may leave a noexcept function.
// bytesInLastBlock_ is not changed here.
uint8_t* LDJCompressIJG::AddBlock() noexcept {
  try {
    blocks_.emplace_back(new uint8_t[kBlockSize]);
    return blocks_.back().get();
  } catch (...) {
    return nullptr;
  }
}

// On success the caller owns output, an array made with new[], and length includes the pad byte.
bool LDJCompressIJG::TakeOutput(const char16_t* tag, uint8_t*& output, uint32_t& length) {
  if (blocks_.empty() || (blocks_.size() == 1 && bytesInLastBlock_ == 0)) {
    ReleaseBlocks();
    return false;
  }
  const uint64_t written = static_cast<uint64_t>(blocks_.size() - 1) * kBlockSize + bytesInLastBlock_;
  const uint64_t padded = written + (written & 1);
  uint8_t* buffer = padded <= UINT32_MAX ? new (std::nothrow) uint8_t[padded] : nullptr;
  if (!buffer) {
    Log(2, tag, u"Virtual Memory exhausted");
    output = nullptr;
    ReleaseBlocks();
    return false;
  }
  // This is the pad byte when written is odd: 5 bytes give padded 6 and buffer[5] stays zero. When
  // written is even, the copy below overwrites it.
  buffer[padded - 1] = 0;
  uint8_t* p = buffer;
  for (size_t i = 0; i + 1 < blocks_.size(); ++i, p += kBlockSize) std::memcpy(p, blocks_[i].get(), kBlockSize);
  std::memcpy(p, blocks_.back().get(), bytesInLastBlock_);
  ReleaseBlocks();
  output = buffer;
  length = static_cast<uint32_t>(padded);
  return true;
}
