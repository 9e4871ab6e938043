#include "DicomNet/SpillingStream.h"

#include <algorithm>

#include "SpillFile.h"

LSpillingStream::LSpillingStream(uint64_t threshold, uint32_t growth)
    : threshold_(threshold), memory_(std::make_unique<LMemoryStream>(growth)) {}

LSpillingStream::~LSpillingStream() = default;

AnsiString LSpillingStream::SpillPath() const { return file_ ? file_->Path() : AnsiString(); }

LStream& LSpillingStream::Current() { return memory_ ? static_cast<LStream&>(*memory_) : file_->Stream(); }

void LSpillingStream::MakeRoomFor(uint64_t end) {
  if (!memory_ || end <= threshold_) return;
  auto file = std::make_unique<LSpillFile>();
  LStream& out = file->Stream();
  const uint64_t position = memory_->GetPosition();
  memory_->SetPosition(0);
  memory_->SaveToStream(out);
  out.SetPosition(position);
  file_ = std::move(file);
  memory_.reset();
}

void LSpillingStream::SetSize(uint64_t size) {
  MakeRoomFor(size);
  Current().SetSize(size);
}

uint64_t LSpillingStream::CopyFrom(LStream& source, uint64_t count) {
  const uint64_t incoming = count == 0 ? source.GetSize() : std::min(count, stream_util::Remaining(source));
  MakeRoomFor(GetPosition() + incoming);
  return Current().CopyFrom(source, count);
}

uint32_t LSpillingStream::Write(const void* buffer, uint32_t count) {
  MakeRoomFor(GetPosition() + count);
  return Current().Write(buffer, count);
}
