/*
 * Reads and writes a table of child processes in named shared memory, which the parent creates and
 * the children open. Entry fields are reached through At, which checks the index and works out the
 * address; numbers then move as atomic 32-bit words, the address text as plain bytes. A process
 * owns an entry once it has exchanged the process id from 0 to its own, and Release writes the 0
 * back as its last step.
 */
#include "ProcessTable.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint32_t kStateOffset = 0;
constexpr uint32_t kPidOffset = 4;
constexpr uint32_t kWindowOffset = 8;
constexpr uint32_t kStampOffset = 40;
constexpr uint32_t kAddressOffset = 48;
constexpr uint32_t kAddressLength = 16;  // then 2 zero bytes

// atomic_ref needs an address aligned to 4 bytes. The header size, the entry size and the offsets
// used here are multiples of 4 for that reason and must stay so.
std::atomic_ref<uint32_t> Word(uint8_t* at) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(at)); }

}  // namespace

WideString LProcessTable::BlockName(const WideString& serviceName) {
  // "Demo " becomes "DEMO SharedMemory". Parent and children must both build the name here to meet
  // in the same block.
  return serviceName.TrimRight().UpperCase() + u" SharedMemory";
}

std::unique_ptr<LProcessTable> LProcessTable::Create(const WideString& serviceName) {
  auto stream = std::make_unique<LSharedMemoryStream>(BlockName(serviceName), kSize);
  // A block left by an ended parent of the same name starts over empty.
  std::memset(stream->Memory(), 0, kSize);
  return std::unique_ptr<LProcessTable>(new LProcessTable(std::move(stream)));
}

std::unique_ptr<LProcessTable> LProcessTable::Open(const WideString& serviceName) {
  auto stream = std::make_unique<LSharedMemoryStream>(BlockName(serviceName));
  // The block needs at least 8 + 500 * 72 = 36008 bytes; a larger one is accepted.
  if (stream->GetSize() < kSize) throw std::runtime_error("The process table is too small: " + BlockName(serviceName).ToUtf8());
  return std::unique_ptr<LProcessTable>(new LProcessTable(std::move(stream)));
}

uint8_t* LProcessTable::At(int32_t entry, uint32_t offset) const {
  if (entry < 0 || entry >= kEntries) throw std::out_of_range("process table entry out of range");
  // The process id of entry 2 lies at 8 + 2 * 72 + 4 = 156. Only the entry is checked, so the
  // offset must be one of the constants above.
  return stream_->Memory() + kHeaderSize + static_cast<uint32_t>(entry) * kEntrySize + offset;
}

uint64_t LProcessTable::Load64(uint8_t* at) const {
  const uint64_t low = Word(at).load(std::memory_order_acquire);
  const uint64_t high = Word(at + 4).load(std::memory_order_acquire);
  // The low half lies at the lower address, as Store64 writes it: halves of 2 and 1 give
  // 0x100000002.
  return high << 32 | low;
}

void LProcessTable::Store64(uint8_t* at, uint64_t value) {
  Word(at).store(static_cast<uint32_t>(value), std::memory_order_release);
  Word(at + 4).store(static_cast<uint32_t>(value >> 32), std::memory_order_release);
}

HWND LProcessTable::ParentWindow() const { return WindowHandleFromValue(Load64(stream_->Memory())); }

void LProcessTable::SetParentWindow(HWND hwnd) { Store64(stream_->Memory(), WindowHandleValue(hwnd)); }

uint32_t LProcessTable::GetState(int32_t entry) const { return Word(At(entry, kStateOffset)).load(std::memory_order_acquire); }

void LProcessTable::SetState(int32_t entry, uint32_t state) {
  Word(At(entry, kStateOffset)).store(state, std::memory_order_release);
}

bool LProcessTable::ChangeState(int32_t entry, uint32_t expected, uint32_t state) {
  // On a mismatch the exchange writes the state it found into expected, which is a local copy, so
  // the caller sees only false.
  return Word(At(entry, kStateOffset)).compare_exchange_strong(expected, state, std::memory_order_acq_rel);
}

uint32_t LProcessTable::ProcessId(int32_t entry) const { return Word(At(entry, kPidOffset)).load(std::memory_order_acquire); }

HWND LProcessTable::ChildWindow(int32_t entry) const { return WindowHandleFromValue(Load64(At(entry, kWindowOffset))); }

void LProcessTable::SetChildWindow(int32_t entry, HWND hwnd) { Store64(At(entry, kWindowOffset), WindowHandleValue(hwnd)); }

LDateTime LProcessTable::Stamp(int32_t entry) const {
  // The bits of the double are carried over unchanged; a cleared entry therefore reads as 0.0.
  return LDateTime(std::bit_cast<double>(Load64(At(entry, kStampOffset))));
}

void LProcessTable::SetStamp(int32_t entry, const LDateTime& time) {
  Store64(At(entry, kStampOffset), std::bit_cast<uint64_t>(time.Value()));
}

AnsiString LProcessTable::Address(int32_t entry) const {
  // One byte more than is copied keeps the text terminated even when all 16 bytes are used.
  char text[kAddressLength + 1] = {0};
  std::memcpy(text, At(entry, kAddressOffset), kAddressLength);
  return AnsiString(text);
}

void LProcessTable::SetAddress(int32_t entry, const AnsiString& address) {
  uint8_t field[kAddressLength + 2] = {0};
  std::memcpy(field, address.data(), std::min<size_t>(address.size(), kAddressLength));
  // The whole padded field is written, so a short address leaves no tail of a longer one before
  // it.
  std::memcpy(At(entry, kAddressOffset), field, sizeof(field));
}

int32_t LProcessTable::Claim(uint32_t pid) {
  for (const bool reserved : {true, false}) {
    for (int32_t i = 0; i < kEntries; ++i) {
      // The first round accepts only entries in the listening state that have no process yet, the
      // second only the others.
      if (ProcessId(i) != 0 || (GetState(i) == kListening) != reserved) continue;
      uint32_t expected = 0;
      // If another process took the entry after the check above, the exchange fails and the search
      // moves on.
      if (Word(At(i, kPidOffset)).compare_exchange_strong(expected, pid, std::memory_order_acq_rel)) return i;
    }
  }
  return -1;
}

// The process id is cleared last because Claim looks for 0 there: the entry is already clean when
// the next process can take it. For pid 0 the change of state is what ends the reservation.
void LProcessTable::Release(int32_t entry, uint32_t pid) {
  if (ProcessId(entry) != pid) return;
  SetChildWindow(entry, nullptr);
  SetAddress(entry, AnsiString());
  SetState(entry, kFree);
  Word(At(entry, kPidOffset)).store(0, std::memory_order_release);
}
