/*
 * Rebuilds DIMSE messages from the P-DATA PDUs of one negotiated association. OnPdu passes each
 * PDV to OnPdv, which checks its presentation context and sends it to the command or the data set
 * step. Command fragments gather in commandBytes_ until the last one yields command_; data
 * fragments then go to memory, a spill file or a sink until complete_ is set. One message is held
 * at a time, and Reset must run before the next command, which is refused otherwise. The
 * negotiated contexts survive Reset and are replaced by Reassociate.
 */
#include "DicomNet/DcmAssociation.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "DicomNet/DIMSEBase.h"
#include "DicomNet/DIMSEFactory.h"
#include "DicomNet/SpillingStream.h"
#include "DicomSet/DIMSESetHandle.h"
#include "SpillFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/UniqueId.h"
#include "WireText.h"

namespace {

// The value wraps after 2^32 ms, about 49.7 days. A 32-bit unsigned difference stays right across
// one wrap: from 0xFFFFFFF0 to 0x00000010 is 32 ms.
uint32_t ClockMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::mutex dumpFolderMutex;
// The returned reference is to shared state, so callers hold dumpFolderMutex while they use it.
AnsiString& DumpFolder() {
  static AnsiString folder;
  return folder;
}

uint32_t MaxLengthOf(const LPDUAssociateAC& accepted) {
  auto* max = static_cast<LItemMaxSubLength*>(accepted.FindByType(kItemMaxLength));
  if (!max) throw std::runtime_error("ItemMaxSubLength is empty!");
  return max->MaxLength;
}

}  // namespace

void LDcmAssociation::SetDataDumpFolder(const AnsiString& folder) {
  std::lock_guard<std::mutex> lock(dumpFolderMutex);
  DumpFolder() = folder;
}

LDcmAssociation::LDcmAssociation(const LPDUAssociateAC& accepted, uint32_t peerMaxLength) {
  TakeAccepted(accepted, peerMaxLength);
}

LDcmAssociation::~LDcmAssociation() {
  Reset();
  if (itemCount_) Log(0, u"PDV", WideString(AnsiString().Format("The connection receive the amount of data:%d.", itemCount_).c_str()));
}

void LDcmAssociation::TakeAccepted(const LPDUAssociateAC& accepted, uint32_t peerMaxLength) {
  // Read first because it throws when the item is missing; the members below are then still
  // unchanged.
  const uint32_t maxLength = MaxLengthOf(accepted);
  accepted_ = std::make_unique<LPDUAssociateAC>(accepted);
  maxLength_ = maxLength;
  peerMaxLength_ = peerMaxLength;
  acceptedIDs_.clear();
  for (LItemBase* item : accepted_->Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    // Rejected contexts are left out, so OnPdv refuses PDVs that use them.
    if (answer->Result == kPresContextAccepted) acceptedIDs_.insert(answer->PresentationContextID);
  }
}

void LDcmAssociation::Reassociate(const LPDUAssociateAC& accepted, uint32_t peerMaxLength) {
  Reset();
  TakeAccepted(accepted, peerMaxLength);
}

void LDcmAssociation::OnPdu(LPDUBase& pdu) {
  if (pdu.GetType() != kPDUPDataTF) throw std::runtime_error("Not PDU_PDATATF type data!");
  auto& data = static_cast<LPDUPDataTF&>(pdu);
  // Only the first PDV of a PDU may take over the command that the PDU has already decoded.
  bool first = true;
  for (const LPDV& pdv : data.PDVs) {
    OnPdv(pdv, data, first);
    first = false;
  }
}

void LDcmAssociation::OnPdv(const LPDV& pdv, LPDUPDataTF& pdu, bool first) {
  if (!acceptedIDs_.count(pdv.PresentationContextID))
    throw std::runtime_error(AnsiString().Format("PDV on presentation context %u, which was not accepted",
                                                 static_cast<unsigned>(pdv.PresentationContextID)));
  if (pdv.IsCommand())
    OnCommandFragment(pdv, pdu, first);
  else
    OnDataFragment(pdv);
}

void LDcmAssociation::OnCommandFragment(const LPDV& pdv, LPDUPDataTF& pdu, bool firstOfPdu) {
  if (hasCommand_) throw std::runtime_error("A command arrived while another message was in progress");
  if (commandPending_ && pdv.PresentationContextID != commandContextID_)
    throw std::runtime_error("Command fragments on different presentation contexts");
  const uint64_t size = pdv.Value->GetSize();
  // Tested before the bytes are appended, so a peer that never sends a last fragment cannot grow
  // the buffer past the limit.
  if (commandBytes_.GetSize() + size > kMaxCommandLength) throw std::runtime_error("Command set too long");
  commandContextID_ = pdv.PresentationContextID;
  if (!pdv.IsLastFragment()) {
    commandBytes_.Seek(0, 2);
    commandBytes_.CopyFrom(*pdv.Value, 0);
    commandPending_ = true;
    return;
  }
  // The shortcut needs the whole command in this one PDV. With earlier fragments pending, the
  // command must be decoded from the gathered bytes instead.
  if (firstOfPdu && !commandPending_ && pdu.Message) {
    // The PDU decoded this whole command already: take it over.
    command_.reset(pdu.Message);
    pdu.Message = nullptr;
  } else {
    commandBytes_.Seek(0, 2);
    commandBytes_.CopyFrom(*pdv.Value, 0);
    // Command sets use Implicit VR Little Endian whatever transfer syntax was negotiated for the
    // data set, so this UID is fixed.
    dicom::DIMSESetHandle set(commandBytes_.Memory(), static_cast<uint32_t>(commandBytes_.GetSize()), "1.2.840.10008.1.2", "");
    command_.reset(CreateDIMSEMessage(&set));
  }
  commandBytes_.Clear();
  commandPending_ = false;
  hasCommand_ = true;
  ++commandCount_;
  // Timing starts when the command is complete, so the logged transfer time covers the data set
  // alone.
  startTime_ = ClockMs();
  messageId_ = CreateUniqueID();
  // An unknown command is complete at once; the dispatcher decides what to answer.
  complete_ = !command_ || command_->HasNoDataSet();
}

void LDcmAssociation::OnDataFragment(const LPDV& pdv) {
  if (!hasCommand_ || complete_) throw std::runtime_error("A data set fragment arrived without a command waiting for it");
  if (pdv.PresentationContextID != commandContextID_)
    throw std::runtime_error("A data set fragment arrived on another presentation context than its command");
  ++fragmentCount_;
  if (LogLevelEnabled(3)) DumpFragment(*pdv.Value);
  // Set before the sink is served, so that the last fragment also flushes a batch that is still
  // below the limits.
  complete_ = pdv.IsLastFragment();
  // After a sink failure the fragments are dropped, but they are still counted and the last one
  // still completes the message.
  if (!discard_) {
    fragments_.push_back(pdv.Value);
    heldBytes_ += pdv.Value->GetSize();
  }
  if (sink_) {
    // Streamed as it arrives, in batches: what a connection holds does not grow with the object.
    if (complete_ || heldBytes_ >= kSinkBatchBytes || fragments_.size() >= kSinkBatchFragments) {
      try {
        MoveFragments(*sink_);
      } catch (const std::exception& e) {
        // A full disk or a closed file: the object cannot be stored, but the association goes on.
        LogException(e, __FILE__, __LINE__);
        sink_.reset();
        fragments_.clear();
        heldBytes_ = 0;
        sinkFailed_ = discard_ = true;
      }
    }
  } else if (OverThreshold()) {
    if (!spill_) spill_ = std::make_unique<LSpillFile>();
    MoveFragments(spill_->Stream());
  }
  if (complete_) {
    endTime_ = ClockMs();
    if (LogLevelEnabled(2))
      Log(0, u"PDV", WideString(AnsiString().Format("Data transfer time (ms):%d, size (bytes):%llu ", static_cast<int>(endTime_ - startTime_),
                                                    static_cast<unsigned long long>(DataSetSize())).c_str()));
  }
}

// Counts each held fragment at the full negotiated length as well as by its real size, so many
// tiny fragments also cause a spill. With a length of 16384, 100 fragments count as 1638400 bytes
// however small they are. If the length is 0, the real size alone decides.
bool LDcmAssociation::OverThreshold() const {
  return static_cast<uint64_t>(fragments_.size()) * maxLength_ > kSpillThreshold || heldBytes_ > kSpillThreshold;
}

// Appends the held fragments to the target in arrival order and then forgets them. If a write
// throws, they stay held; OnDataFragment clears them itself when a sink fails.
void LDcmAssociation::MoveFragments(LStream& target) {
  target.Seek(0, 2);
  // A memory sink (or a spilling one while its bytes are in memory) takes each fragment as it is
  // (gathering them first would copy the data once more); a file takes them gathered into one
  // block, so that each move is one write.
  auto* spilling = dynamic_cast<LSpillingStream*>(&target);
  const bool inMemory = target.StreamType() == kMemoryStreamType || (spilling && spilling->InMemory());
  if (fragments_.size() == 1 || inMemory) {
    for (const auto& fragment : fragments_) {
      fragment->SetPosition(0);
      target.CopyFrom(*fragment, 0);
    }
  } else if (!fragments_.empty()) {
    // heldBytes_ must equal the sum of the fragment sizes, since it sizes the block filled below.
    // Fragments of 100, 200 and 50 bytes go to offsets 0, 100 and 300, then out as one write of
    // 350.
    batch_.SetSize(heldBytes_);
    uint8_t* at = batch_.Memory();
    for (const auto& fragment : fragments_) {
      fragment->SetPosition(0);
      const uint64_t size = fragment->GetSize();
      if (stream_util::ReadAll(*fragment, at, size) != size) throw std::runtime_error("A held fragment could not be read");
      at += size;
    }
    batch_.SetPosition(0);
    target.CopyFrom(batch_, heldBytes_);
    batch_.SetSize(0);
  }
  fragments_.clear();
  heldBytes_ = 0;
}

void LDcmAssociation::DumpFragment(const LStream& fragment) {
  AnsiString folder;
  {
    // The lock covers just the copy of the folder name, so file writing does not block other
    // associations.
    std::lock_guard<std::mutex> lock(dumpFolderMutex);
    folder = DumpFolder();
  }
  if (folder.empty()) return;
  namespace fs = std::filesystem;
  // Message 42 and its third fragment give "SCPdata42-03"; the count was raised before this call,
  // so numbering starts at 01.
  const fs::path path = fs::path(folder.c_str()) / AnsiString().Format("SCPdata%llu-%02u", static_cast<unsigned long long>(messageId_), fragmentCount_).c_str();
  try {
    WideString wide;
    wide.AssignUtf8(path.string().c_str(), static_cast<int32_t>(path.string().size()));
    {
      LFileStream file(wide, CFile::modeCreate | CFile::modeWrite);
      // Access is narrowed to the owner before the fragment's bytes are written.
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
      auto& source = const_cast<LStream&>(fragment);
      source.SetPosition(0);
      file.CopyFrom(source, 0);
    }
    Log(0, u"PDV", wide);
  } LOG_CATCH_ALL(u"LDcmAssociation::DumpFragment")
}

// Destroys a sink that is still held, so a caller that wants to keep it calls TakeSink first.
void LDcmAssociation::Reset() {
  startTime_ = endTime_ = 0;
  command_.reset();
  hasCommand_ = false;
  commandPending_ = false;
  commandBytes_.Clear();
  sink_.reset();
  sinkStart_ = 0;
  spill_.reset();
  fragments_.clear();
  heldBytes_ = 0;
  fragmentCount_ = 0;
  complete_ = false;
  discard_ = false;
  sinkFailed_ = false;
}

uint64_t LDcmAssociation::DataSetSize() const {
  // Bytes before sinkStart_ are not part of the data set: a sink of 1132 bytes that started at 132
  // counts as 1000.
  uint64_t size = sink_ ? sink_->GetSize() - sinkStart_ : 0;
  if (spill_) size = spill_->Stream().GetSize();
  for (const auto& fragment : fragments_) size += fragment->GetSize();
  return size;
}

// Appends to the output and does nothing until the last fragment has arrived. The sources are
// rewound and copied, not consumed. Held fragments come last because they are the newest. After a
// sink failure there is nothing left to copy.
void LDcmAssociation::CollectDataSet(LStream* output) {
  if (!complete_ || !output) return;
  output->Seek(0, 2);
  if (sink_) {
    sink_->SetPosition(sinkStart_);
    output->CopyFrom(*sink_, sink_->GetSize() - sinkStart_);
  }
  if (spill_) {
    spill_->Stream().SetPosition(0);
    output->CopyFrom(spill_->Stream(), 0);
  }
  for (const auto& fragment : fragments_) {
    fragment->SetPosition(0);
    output->CopyFrom(*fragment, 0);
  }
}

// Takes ownership of the sink and destroys the previous one. The current position marks where the
// data set starts, so a header must be written before this call.
void LDcmAssociation::SetSink(LStream* sink) {
  sink_.reset(sink);
  sinkStart_ = sink ? sink->GetPosition() : 0;
}

// Ownership passes to the caller. Fragments still waiting for a batch are not flushed here; once
// complete_ is set, none are waiting.
LStream* LDcmAssociation::TakeSink() {
  sinkStart_ = 0;
  return sink_.release();
}

AnsiString LDcmAssociation::SpillPath() const { return spill_ ? spill_->Path() : AnsiString(); }

// Looks up the context of the current command by its ID; the text is empty if that context or its
// transfer syntax item is missing.
AnsiString LDcmAssociation::GetContextTransferSyntax() const {
  for (LItemBase* item : accepted_->Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    if (answer->PresentationContextID != commandContextID_) continue;
    auto* syntax = static_cast<LItemTransferSyntax*>(answer->SubItems.FindByType(kItemTransferSyntax));
    return syntax ? syntax->UID : AnsiString();
  }
  return AnsiString();
}

AnsiString LDcmAssociation::GetContextAbstractSyntax() const {
  for (LItemBase* item : accepted_->Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    if (answer->PresentationContextID == commandContextID_ && answer->Result == kPresContextAccepted) return answer->AbstractSyntax;
  }
  return AnsiString();
}

// Returns the first accepted match in item order, or -1, which no context ID can be.
// GetTransferSyntaxFor searches in the same order, so both describe the same context.
int LDcmAssociation::FindAcceptedContext(const AnsiString& abstractSyntax) const {
  for (LItemBase* item : accepted_->Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    if (answer->Result == kPresContextAccepted && answer->AbstractSyntax == abstractSyntax) return answer->PresentationContextID;
  }
  return -1;
}

AnsiString LDcmAssociation::GetTransferSyntaxFor(const AnsiString& abstractSyntax) const {
  for (LItemBase* item : accepted_->Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    if (answer->Result != kPresContextAccepted || answer->AbstractSyntax != abstractSyntax) continue;
    auto* syntax = static_cast<LItemTransferSyntax*>(answer->SubItems.FindByType(kItemTransferSyntax));
    return syntax ? syntax->UID : AnsiString();
  }
  return AnsiString();
}

AnsiString LDcmAssociation::GetImplementationClassUID() const {
  auto* item = static_cast<LItemImplClassUID*>(accepted_->FindByType(kItemImplClassUID));
  return item ? item->UID : AnsiString();
}

AnsiString LDcmAssociation::GetImplementationVersionName() const {
  auto* item = static_cast<LItemImplVerName*>(accepted_->FindByType(kItemImplVersionName));
  return item ? item->Name : AnsiString();
}
