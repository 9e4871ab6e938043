/*
 * Reads, writes and positions a file through a PosixFile that the stream owns. The platform object
 * reports failure by its return value, and most methods here turn that into a runtime_error with
 * the text of its last error. Open is the exception: it returns false, and the constructor that
 * takes a path builds its retries on that.
 */
#include "SysUtils/FileStream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "platform/PosixFile.h"

namespace {

constexpr int kOpenTries = 7;
constexpr auto kOpenPause = std::chrono::milliseconds(100);
constexpr char kNotRegularFile[] = "not a regular file (a folder, a FIFO, a socket or a device): ";

}  // namespace

LFileStream::LFileStream() : file_(std::make_unique<platform::PosixFile>()) {}

// Makes up to 7 attempts with a pause of 100 ms between them, so a file that stays unavailable
// costs about 600 ms of pauses before the throw.
LFileStream::LFileStream(const WideString& path, uint32_t openFlags) : LFileStream() {
  for (int attempt = 1;; ++attempt) {
    if (Open(path, openFlags)) return;
    // No other program holds it: it is no file to read, and stays so.
    if (file_->NotRegular()) throw std::runtime_error(AnsiString(kNotRegularFile) + AnsiString(path));
    if (attempt == kOpenTries) break;
    std::this_thread::sleep_for(kOpenPause);
  }
  throw std::runtime_error(GetLastErrorText(file_->LastError()) + AnsiString(path));
}

LFileStream::LFileStream(std::unique_ptr<platform::PosixFile> file) : file_(std::move(file)) {
  // The other methods use file_ without a check, so a null argument is replaced by a fresh object.
  if (!file_) file_ = std::make_unique<platform::PosixFile>();
}

LFileStream::~LFileStream() = default;

void LFileStream::ThrowLastError() const { throw std::runtime_error(GetLastErrorText(file_->LastError())); }

bool LFileStream::Open(const WideString& path, uint32_t openFlags) { return file_->Open(ToOsPath(path), openFlags); }

void LFileStream::Close() {
  if (!file_->Close()) ThrowLastError();
}

uint64_t LFileStream::GetPosition() {
  uint64_t position = 0;
  if (!file_->Seek(0, 1, position)) ThrowLastError();
  return position;
}

void LFileStream::SetPosition(uint64_t position) {
  uint64_t at = 0;
  // A larger value would turn negative in the cast below and ask for a position before the start.
  if (position > static_cast<uint64_t>(INT64_MAX)) throw std::runtime_error(GetLastErrorText(EINVAL));
  if (!file_->Seek(static_cast<int64_t>(position), 0, at)) ThrowLastError();
}

uint64_t LFileStream::GetSize() {
  uint64_t length = 0;
  if (!file_->Length(length)) ThrowLastError();
  return length;
}

void LFileStream::SetSize(uint64_t size) {
  if (!file_->SetLength(size)) ThrowLastError();
}

uint32_t LFileStream::Read(void* buffer, uint32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    // Large requests go in pieces of at most kPieceSize; a short count is returned when the file
    // ends first.
    const uint32_t piece = std::min(count - total, kPieceSize);
    size_t got = 0;
    if (!file_->Read(out + total, piece, got)) ThrowLastError();
    total += static_cast<uint32_t>(got);
    if (got < piece) break;  // the end of the file
  }
  return total;
}

uint32_t LFileStream::Write(const void* buffer, uint32_t count) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Either all bytes are written or an exception leaves, in which case earlier pieces may already
  // be in the file.
  for (uint32_t done = 0; done < count;) {
    const uint32_t piece = std::min(count - done, kPieceSize);
    if (!file_->Write(in + done, piece)) ThrowLastError();
    done += piece;
  }
  return count;
}

uint64_t LFileStream::Seek(int64_t offset, int32_t origin) {
  // Origins are 0 for the start, 1 for the current position and 2 for the end. Any other value
  // moves nothing and returns the current position.
  if (origin < 0 || origin > 2) return GetPosition();
  uint64_t position = 0;
  if (!file_->Seek(offset, origin, position)) ThrowLastError();
  return position;
}
