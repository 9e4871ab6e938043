// LProcessTable: the table of child processes that a parent and its children share in named
// shared memory (see LSharedMemoryStream), named by the upper-cased service name followed by
// " SharedMemory". Layout of the data area:
//
//   offset 0    8 bytes  the parent's window handle
//   offset 8    500 entries of 72 bytes:
//                 +0   4 bytes  state (kFree .. kServing)
//                 +4   4 bytes  process id; 0 = free entry
//                 +8   8 bytes  the child's window handle
//                 +40  8 bytes  time stamp of the child's current phase (LDateTime day value)
//                 +48  18 bytes the peer's dotted address while a connection is served, zero-filled
//
// The parent writes the header and reserves entries; each child writes only its own entry. State
// and process id change atomically, so two children starting at once never take the same entry.
// The 8-byte fields are written as two 4-byte halves (the data area is not 8-byte aligned): a read
// racing a write may mix two stamps, which the lifetime checks tolerate.
#pragma once

#include <cstdint>
#include <memory>

#include "SysUtils/DateTime.h"
#include "SysUtils/SharedMemoryStream.h"
#include "SysUtils/Strings.h"
#include "SysUtils/WindowHandle.h"

class LProcessTable {
 public:
  static constexpr int32_t kEntries = 500;
  static constexpr uint32_t kEntrySize = 72;
  static constexpr uint32_t kHeaderSize = 8;
  static constexpr uint32_t kSize = kHeaderSize + kEntries * kEntrySize;
  enum State : uint32_t { kFree = 0, kStarted = 1, kSuspended = 2, kListening = 3, kServing = 4 };

  static WideString BlockName(const WideString& serviceName);
  // The parent's table: created empty; the name goes with the object. Throws as the stream does.
  static std::unique_ptr<LProcessTable> Create(const WideString& serviceName);
  // A child's view of its parent's table. Throws when there is none.
  static std::unique_ptr<LProcessTable> Open(const WideString& serviceName);

  HWND ParentWindow() const;
  void SetParentWindow(HWND hwnd);

  uint32_t GetState(int32_t entry) const;
  void SetState(int32_t entry, uint32_t state);
  // Sets the state only when it is still the expected one; false otherwise.
  bool ChangeState(int32_t entry, uint32_t expected, uint32_t state);
  uint32_t ProcessId(int32_t entry) const;
  HWND ChildWindow(int32_t entry) const;
  void SetChildWindow(int32_t entry, HWND hwnd);
  LDateTime Stamp(int32_t entry) const;
  void SetStamp(int32_t entry, const LDateTime& time);
  AnsiString Address(int32_t entry) const;
  void SetAddress(int32_t entry, const AnsiString& address);

  // Takes a free entry for the process: one the parent reserved for a listener first, else the
  // first free one. The entry's index, or -1 when none is free.
  int32_t Claim(uint32_t pid);
  // Frees the entry when it still belongs to the process (pid 0: an entry nobody took).
  void Release(int32_t entry, uint32_t pid);

 private:
  explicit LProcessTable(std::unique_ptr<LSharedMemoryStream> stream) : stream_(std::move(stream)) {}
  uint8_t* At(int32_t entry, uint32_t offset) const;
  uint64_t Load64(uint8_t* at) const;
  void Store64(uint8_t* at, uint64_t value);

  std::unique_ptr<LSharedMemoryStream> stream_;
};
