#include "SysUtils/SharedMemoryStream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "SysUtils/Log.h"
#include "SysUtils/SystemError.h"
#include "platform/SharedMemory.h"

static_assert(std::endian::native == std::endian::little, "the header words are little-endian");

namespace {

constexpr size_t kSizeOffset = 0;
constexpr size_t kPositionOffset = 16;

[[noreturn]] void Throw(const char* call, int error, const WideString& name) {
  throw std::runtime_error(AnsiString(call) + " failed with error " + GetLastErrorText(error) + ":" + name.ToUtf8());
}

}  // namespace

LSharedMemoryStream::LSharedMemoryStream(const WideString& name) : name_(name) {
  platform::SharedBlock block;
  int step = 0;
  int error = platform::OpenSharedBlock(name.ToUtf8(), block, step);
  // A block shorter than the header is no block of ours.
  if (error == 0 && block.length < kHeaderSize) {
    platform::CloseSharedBlock(block);
    error = EINVAL;
    step = 1;
  }
  if (error != 0) Throw(step == 0 ? "OpenFileMapping()" : "MapViewOfFile()", error, name);
  view_ = block.view;
  viewLength_ = block.length;
  mapping_ = block.fd;
  data_ = view_ + kHeaderSize;
}

LSharedMemoryStream::LSharedMemoryStream(const WideString& name, uint32_t size) : name_(name) { Create(name, size); }

LSharedMemoryStream::~LSharedMemoryStream() {
  try {
    Close();
    if (owner_) platform::RemoveSharedBlock(name_.ToUtf8());
  } catch (const std::exception& e) {
    LogException(e, "Stream", __LINE__);
  } catch (...) {
    Log(2, u"LSharedMemoryStream::~LSharedMemoryStream", u"An unknown exception error!");
  }
}

void LSharedMemoryStream::Close() {
  platform::SharedBlock block{mapping_, view_, viewLength_};
  platform::CloseSharedBlock(block);
  mapping_ = -1;
  view_ = data_ = nullptr;
  viewLength_ = 0;
}

void LSharedMemoryStream::Create(const WideString& name, uint32_t size) {
  Close();
  name_ = name;
  platform::SharedBlock block;
  int step = 0;
  const int error = platform::CreateSharedBlock(name.ToUtf8(), static_cast<size_t>(size) + kHeaderSize, block, step);
  if (error != 0) Throw(step == 0 ? "CreateFileMapping()" : "MapViewOfFile()", error, name);
  view_ = block.view;
  viewLength_ = block.length;
  mapping_ = block.fd;
  data_ = view_ + kHeaderSize;
  owner_ = true;
  SetHeaderWord(kSizeOffset, size);
  SetHeaderWord(kPositionOffset, 0);
}

// The header words are changed by another process at any time: each is read and written whole.
uint32_t LSharedMemoryStream::HeaderWord(size_t offset) const {
  if (!view_) return 0;
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(view_ + offset)).load(std::memory_order_relaxed);
}

void LSharedMemoryStream::SetHeaderWord(size_t offset, uint32_t value) {
  if (!view_) return;
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(view_ + offset)).store(value, std::memory_order_relaxed);
}

// The header as this process may use it: the size cut to the mapped data area, the position to
// that size. Each word is read once: another process may change it at any moment, and a bound
// taken from one reading must hold for the value that is used.
LSharedMemoryStream::Header LSharedMemoryStream::ReadHeader() const {
  if (!view_) return {};
  const uint64_t size = std::min<uint64_t>(HeaderWord(kSizeOffset), viewLength_ - kHeaderSize);
  const uint64_t position = std::min<uint64_t>(HeaderWord(kPositionOffset), size);
  return {size, position};
}

uint64_t LSharedMemoryStream::GetSize() { return ReadHeader().size; }

uint64_t LSharedMemoryStream::GetPosition() { return ReadHeader().position; }

void LSharedMemoryStream::SetPosition(uint64_t position) {
  SetHeaderWord(kPositionOffset, static_cast<uint32_t>(std::min(position, GetSize())));
}

void LSharedMemoryStream::SetSize(uint64_t size) {
  if (!owner_) return;
  const WideString name = name_;
  Close();
  // A new block, not the old one grown: the name is removed first so that the content is not
  // carried over (a process that still has the old block mapped keeps the old one).
  platform::RemoveSharedBlock(name.ToUtf8());
  Create(name, static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX - kHeaderSize)));
}

uint32_t LSharedMemoryStream::Read(void* buffer, uint32_t count) {
  const Header header = ReadHeader();
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, header.size - header.position));
  if (n == 0) return 0;
  std::memcpy(buffer, data_ + header.position, n);
  SetHeaderWord(kPositionOffset, static_cast<uint32_t>(header.position + n));
  return n;
}

uint32_t LSharedMemoryStream::Write(const void* buffer, uint32_t count) {
  const Header header = ReadHeader();
  const auto n = static_cast<uint32_t>(std::min<uint64_t>(count, header.size - header.position));
  if (n == 0) return 0;
  std::memcpy(data_ + header.position, buffer, n);
  SetHeaderWord(kPositionOffset, static_cast<uint32_t>(header.position + n));
  return n;
}
