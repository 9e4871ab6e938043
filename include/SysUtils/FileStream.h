// LFileStream: a file on disk as an LStream. Open flags are the CFile values the rest of the
// system passes (share modes are accepted but not enforced on this system). Every failure of the
// file throws a standard exception carrying the system's error text.
#pragma once

#include <cstdint>
#include <memory>

#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"

namespace platform {
class PosixFile;
}

// The open flag values of the CFile file class, kept so callers pass the same numbers.
struct CFile {
  static constexpr uint32_t modeRead = 0x0000;
  static constexpr uint32_t modeWrite = 0x0001;
  static constexpr uint32_t modeReadWrite = 0x0002;
  static constexpr uint32_t shareCompat = 0x0000;
  static constexpr uint32_t shareExclusive = 0x0010;
  static constexpr uint32_t shareDenyWrite = 0x0020;
  static constexpr uint32_t shareDenyRead = 0x0030;
  static constexpr uint32_t shareDenyNone = 0x0040;
  static constexpr uint32_t modeNoInherit = 0x0080;
  static constexpr uint32_t modeCreate = 0x1000;
  static constexpr uint32_t modeNoTruncate = 0x2000;
  static constexpr uint32_t typeText = 0x4000;
  static constexpr uint32_t typeBinary = 0x8000;
};

class LFileStream : public LStream {
 public:
  // Reads and writes go to the file in pieces of this size.
  static constexpr uint32_t kPieceSize = 65536;

  // An unopened file.
  LFileStream();
  // Opens the file, trying 7 times 100 ms apart (another program may briefly hold it); then
  // throws the system's error text followed by the path. Opened for reading only, the path must
  // name a regular file (a link to one included): a FIFO, a socket or a device throws at once
  // "not a regular file ..." followed by the path, without waiting for a FIFO's writer.
  LFileStream(const WideString& path, uint32_t openFlags);
  // Takes over a file already opened by the platform layer.
  explicit LFileStream(std::unique_ptr<platform::PosixFile> file);
  ~LFileStream() override;
  LFileStream(const LFileStream&) = delete;
  LFileStream& operator=(const LFileStream&) = delete;

  // One try; false when the file cannot be opened (for reading: also when it is no regular file).
  bool Open(const WideString& path, uint32_t openFlags);
  void Close();

  uint64_t GetPosition() override;
  void SetPosition(uint64_t position) override;
  uint64_t GetSize() override;
  // Sets the file's length; the position stays where it was.
  void SetSize(uint64_t size) override;
  // Returns what was read; short (0 at the end) when the file ends first.
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint64_t Seek(int64_t offset, int32_t origin) override;
  int32_t StreamType() override { return kFileStreamType; }

 private:
  [[noreturn]] void ThrowLastError() const;
  std::unique_ptr<platform::PosixFile> file_;
};
