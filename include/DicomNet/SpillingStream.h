// LSpillingStream: a received object's stream that holds its bytes in memory while they are few and
// moves them into a spill file (private, deleted with the stream) once they pass a threshold, so
// that a large object arrives on the disk instead of in the process's memory. Reads, writes and
// seeks go to wherever the bytes are; positions and the content stay as they were across the move.
// When no spill file can be made or written (a full temporary disk), the bytes stay in (or come
// back into) memory for the rest of the object: it is held whole rather than refused.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "SysUtils/MemoryStream.h"
#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"

class LSpillFile;

class LSpillingStream : public LStream {
 public:
  // growth: the memory's growth step; a content that would pass threshold bytes goes to a file.
  LSpillingStream(uint64_t threshold, uint32_t growth);
  ~LSpillingStream() override;
  LSpillingStream(const LSpillingStream&) = delete;
  LSpillingStream& operator=(const LSpillingStream&) = delete;

  // The bytes while they are in memory, else null.
  LMemoryStream* InMemory() { return memory_.get(); }
  // The spill file's path once the bytes moved there, else empty. Its bytes are the content as
  // soon as a write returned (the file has no buffer of its own).
  AnsiString SpillPath() const;

  uint64_t GetPosition() override { return Current().GetPosition(); }
  void SetPosition(uint64_t position) override { Current().SetPosition(position); }
  uint64_t GetSize() override { return Current().GetSize(); }
  void SetSize(uint64_t size) override;
  uint64_t CopyFrom(LStream& source, uint64_t count) override;
  uint32_t Read(void* buffer, uint32_t count) override { return Current().Read(buffer, count); }
  uint32_t Write(const void* buffer, uint32_t count) override;
  uint64_t Seek(int64_t offset, int32_t origin) override { return Current().Seek(offset, origin); }
  // A file's, wherever the bytes are: this is no memory stream whose memory a caller could take.
  int32_t StreamType() override { return kFileStreamType; }

 private:
  LStream& Current();
  // Moves the bytes into a new spill file when a content reaching end would pass the threshold.
  void MakeRoomFor(uint64_t end);
  // Makes a change wherever the bytes are; when the spill file refuses it, in memory instead.
  template <typename Change>
  auto Apply(const Change& change);
  // The spill file's bytes back into memory, at position; no spill file is tried again.
  void BackToMemory(const std::exception& e, uint64_t position);
  void RefuseSpill(const std::exception& e);

  const uint64_t threshold_;
  const uint32_t growth_;
  bool spillRefused_ = false;
  std::unique_ptr<LMemoryStream> memory_;
  std::unique_ptr<LSpillFile> file_;
};
