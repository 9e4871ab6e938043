/*
 * Holds an object in memory until it would outgrow a threshold, then moves it to a spill file.
 * SetSize, CopyFrom and Write call MakeRoomFor first, then run their change through Apply on the
 * current stream. Between calls either memory_ or file_ is set, not both. If the disk fails, the
 * bytes return to memory and spillRefused_ keeps the object there for good.
 */
#include "DicomNet/SpillingStream.h"

#include <algorithm>

#include "SpillFile.h"
#include "SysUtils/Log.h"

LSpillingStream::LSpillingStream(uint64_t threshold, uint32_t growth)
    : threshold_(threshold), growth_(growth), memory_(std::make_unique<LMemoryStream>(growth)) {}

LSpillingStream::~LSpillingStream() = default;

AnsiString LSpillingStream::SpillPath() const { return file_ ? file_->Path() : AnsiString(); }

LStream& LSpillingStream::Current() { return memory_ ? static_cast<LStream&>(*memory_) : file_->Stream(); }

void LSpillingStream::MakeRoomFor(uint64_t end) {
  // A size equal to the threshold stays in memory. Once the file is in use, there is nothing left
  // to move.
  if (!memory_ || spillRefused_ || end <= threshold_) return;
  const uint64_t position = memory_->GetPosition();
  try {
    auto file = std::make_unique<LSpillFile>();
    LStream& out = file->Stream();
    memory_->SetPosition(0);
    memory_->SaveToStream(out);
    out.SetPosition(position);
    // The swap comes after the steps that can throw, so until here memory_ still holds all the
    // bytes.
    file_ = std::move(file);
    memory_.reset();
  } catch (const std::exception& e) {
    // The bytes are still all in memory; the file half written goes with its object.
    memory_->SetPosition(position);
    RefuseSpill(e);
  }
}

void LSpillingStream::RefuseSpill(const std::exception& e) {
  spillRefused_ = true;
  Log(1, u"LSpillingStream", u"No room for a spill file, the object is held in memory: " + WideString(e.what()));
}

// The file is read back whole before memory_ and file_ change; an exception during the read leaves
// the file in use.
void LSpillingStream::BackToMemory(const std::exception& e, uint64_t position) {
  auto memory = std::make_unique<LMemoryStream>(growth_);
  LStream& file = file_->Stream();
  file.SetPosition(0);
  memory->CopyFrom(file, 0);
  memory->SetPosition(position);
  memory_ = std::move(memory);
  file_.reset();
  RefuseSpill(e);
}

// change may run twice, so it must give the same result when started again from the same position.
template <typename Change>
auto LSpillingStream::Apply(const Change& change) {
  if (memory_) return change(static_cast<LStream&>(*memory_));
  const uint64_t position = file_->Stream().GetPosition();
  try {
    return change(file_->Stream());
  } catch (const std::exception& e) {
    // A full or failing temporary disk must not refuse an object that memory can still hold (as
    // every object was held before there were spill files): the change is made again in memory,
    // from where it started.
    BackToMemory(e, position);
    return change(static_cast<LStream&>(*memory_));
  }
}

void LSpillingStream::SetSize(uint64_t size) {
  MakeRoomFor(size);
  Apply([size](LStream& s) {
    s.SetSize(size);
    return 0;
  });
}

uint64_t LSpillingStream::CopyFrom(LStream& source, uint64_t count) {
  const uint64_t incoming = count == 0 ? source.GetSize() : std::min(count, stream_util::Remaining(source));
  MakeRoomFor(GetPosition() + incoming);
  // A failed first attempt may have read part of the source, so the second has to start from this
  // position again.
  const uint64_t from = source.GetPosition();
  return Apply([&source, count, from](LStream& s) {
    source.SetPosition(from);
    return s.CopyFrom(source, count);
  });
}

uint32_t LSpillingStream::Write(const void* buffer, uint32_t count) {
  MakeRoomFor(GetPosition() + count);
  return Apply([buffer, count](LStream& s) { return s.Write(buffer, count); });
}
