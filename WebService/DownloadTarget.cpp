/*
 * Lets a download library write into a stream piece by piece and undo it. The constructor must
 * finish before the first Take; after a failure the owner calls Restore for the content and
 * RethrowWriteError for the cause.
 */
#include "DownloadTarget.h"

#include <stdexcept>

#include "SysUtils/Log.h"

LDownloadTarget::LDownloadTarget(LStream& stream, uint64_t position) : stream_(stream), position_(position) {
  const uint64_t size = stream_.GetSize();
  if (size > position_) {
    tail_.resize(static_cast<size_t>(size - position_));
    stream_.SetPosition(position_);
    // Read before the cut, which would discard these bytes: a stream of 100 bytes at position 40
    // puts 60 into tail_. A short read throws while the stream still has its full length.
    if (stream_util::ReadAll(stream_, tail_.data(), tail_.size()) != tail_.size()) throw std::runtime_error("To read flow data error!");
  }
  stream_.SetSize(position_);
  stream_.SetPosition(position_);
}

bool LDownloadTarget::Append(const void* data, uint64_t size) {
  try {
    if (stream_util::WriteAll(stream_, data, size) != size) throw std::runtime_error("To write flow data error!");
    return true;
  } catch (...) {
    writeError_ = std::current_exception();
    return false;
  }
}

bool LDownloadTarget::Take(void* user, const void* data, int64_t size) {
  // A negative size is refused before the cast, which would turn -1 into a huge count.
  return size >= 0 && static_cast<LDownloadTarget*>(user)->Append(data, static_cast<uint64_t>(size));
}

void LDownloadTarget::Restore() {
  try {
    stream_.SetSize(position_);
    stream_.SetPosition(position_);
    if (!tail_.empty() && stream_util::WriteAll(stream_, tail_.data(), tail_.size()) != tail_.size())
      throw std::runtime_error("To write flow data error!");
    stream_.SetPosition(position_);
  }
  LOG_CATCH_ALL(u"LDownloadTarget::Restore")
}

void LDownloadTarget::RethrowWriteError() {
  if (!writeError_) return;
  std::exception_ptr error = writeError_;
  // Cleared before the throw, so a second call does nothing.
  writeError_ = nullptr;
  std::rethrow_exception(error);
}
