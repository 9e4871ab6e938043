/*
 * Represents an accepted association on the calling side. It pairs the context IDs in the peer's
 * answer with the order of the proposed contexts, to tell which ID and transfer syntax serve a
 * class. It also gathers incoming PDUs in response_: AddPDU is called until IsComplete, then the
 * command and data set are read, and Reset clears them for the next response.
 */
#include "DicomNet/DicomSCUAssociation.h"

#include <stdexcept>

#include "DicomNet/DcmAssociation.h"
#include "DicomNet/DcmPresContexts.h"
#include "DicomNet/PDUTransport.h"

LDicomSCUAssociation::LDicomSCUAssociation(LPDUBase* accepted, const LDcmPresContexts& proposed) {
  if (!accepted) throw std::runtime_error("PDU Data is empty!");
  if (accepted->GetType() != kPDUAssociateAC) {
    // The constructor takes ownership of the PDU. Here accepted_ does not hold it yet, so it must
    // be deleted by hand; once accepted_ has it, a later throw frees it too.
    delete accepted;
    throw std::runtime_error("Not PDU_AASSOCIATEAC type data!");
  }
  accepted_.reset(static_cast<LPDUAssociateAC*>(accepted));
  auto* max = static_cast<LItemMaxSubLength*>(accepted_->FindByType(kItemMaxLength));
  if (!max) throw std::runtime_error("ItemMaxSubLength is empty!");
  peerMaxLength_ = dicomnet::UsablePeerMaxLength(max->MaxLength, "SCP " + accepted_->CalledAETitle);
  // The order must stay that of the proposal, because AcceptedItem works out a position in this
  // list from the context ID.
  for (const LDcmPresContext& context : proposed.Contexts) proposedSyntaxes_.push_back(context.AbstractSyntax);
  response_ = std::make_unique<LDcmAssociation>(*accepted_, peerMaxLength_);
}

LDicomSCUAssociation::~LDicomSCUAssociation() = default;

int LDicomSCUAssociation::FirstAcceptedContextID() const {
  for (LItemBase* item : accepted_->Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    // Takes the first accepted context in the order of the answer, whatever its class.
    if (answer->Result == kPresContextAccepted) return answer->PresentationContextID;
  }
  return -1;
}

const LItemPreContexAC* LDicomSCUAssociation::AcceptedItem(const AnsiString& abstractSyntax) const {
  // Of several contexts proposed for the class, the one proposed first is preferred, whatever the
  // order of the answer's items.
  const LItemPreContexAC* preferred = nullptr;
  for (LItemBase* item : accepted_->Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    if (answer->Result != kPresContextAccepted) continue;
    // Context IDs are odd: the k-th proposed context has the ID 2k + 1.
    const unsigned id = answer->PresentationContextID;
    // This also stops ID 0, for which the subtraction below would wrap around.
    if (id % 2 == 0) continue;
    // ID 5 gives (5 - 1) / 2 = 2, the third proposed context. An ID beyond the proposal fails the
    // size check that follows.
    const size_t index = (id - 1) / 2;
    if (index >= proposedSyntaxes_.size() || proposedSyntaxes_[index] != abstractSyntax) continue;
    // IDs rise with the order of proposal, so the lowest one wins: of matching IDs 5 and 1, 1 is
    // kept.
    if (!preferred || id < preferred->PresentationContextID) preferred = answer;
  }
  return preferred;
}

int LDicomSCUAssociation::AcceptedContextID(const AnsiString& abstractSyntax) const {
  const LItemPreContexAC* answer = AcceptedItem(abstractSyntax);
  // No real ID can be mistaken for -1, as IDs are not negative.
  return answer ? answer->PresentationContextID : -1;
}

AnsiString LDicomSCUAssociation::AcceptedTransferSyntax(const AnsiString& abstractSyntax) const {
  const LItemPreContexAC* answer = AcceptedItem(abstractSyntax);
  if (!answer) return "";
  // The loop ends when GetItem returns null past the last sub-item.
  for (int i = 0; LItemBase* sub = answer->GetItem(i); ++i)
    if (sub->GetType() == kItemTransferSyntax) return static_cast<LItemTransferSyntax*>(sub)->UID;
  return "";
}

void LDicomSCUAssociation::AddPDU(LPDUBase& pdu) { response_->OnPdu(pdu); }

bool LDicomSCUAssociation::IsComplete() const { return response_->IsComplete(); }

LDIMSEBase* LDicomSCUAssociation::GetCommand() const { return response_->GetCommand(); }

uint8_t LDicomSCUAssociation::GetCommandContextID() const { return response_->GetContextID(); }

void LDicomSCUAssociation::AppendDataTo(LStream* out) { response_->CollectDataSet(out); }

void LDicomSCUAssociation::Reset() { response_->Reset(); }
