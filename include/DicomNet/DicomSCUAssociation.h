// LDicomSCUAssociation: the requestor's state of one accepted association: the peer's answer,
// which of the proposed contexts it accepted and with which transfer syntax, and the response
// being collected from the P-DATA-TF PDUs that arrive (reassembled by LDcmAssociation, the same
// code the acceptor uses).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DicomNet/PDUs.h"
#include "SysUtils/Strings.h"

class LDcmAssociation;
class LDcmPresContexts;
class LDIMSEBase;
class LStream;

class LDicomSCUAssociation {
 public:
  // Takes ownership of accepted; throws "PDU Data is empty!" for null, "Not PDU_AASSOCIATEAC type
  // data!" for another PDU and "ItemMaxSubLength is empty!" for an answer without a maximum length.
  // The proposal gives the abstract syntax of each context ID (2k + 1 for the k-th context).
  LDicomSCUAssociation(LPDUBase* accepted, const LDcmPresContexts& proposed);
  ~LDicomSCUAssociation();
  LDicomSCUAssociation(const LDicomSCUAssociation&) = delete;
  LDicomSCUAssociation& operator=(const LDicomSCUAssociation&) = delete;

  // The largest PDU the peer takes (0: no limit).
  uint32_t PeerMaxLength() const { return peerMaxLength_; }
  // ID of the first accepted context in the answer's order; -1 when none was accepted.
  int FirstAcceptedContextID() const;
  // ID of the accepted context proposed first for the abstract syntax; -1 when none.
  int AcceptedContextID(const AnsiString& abstractSyntax) const;
  // The transfer syntax accepted for that context; "" when none.
  AnsiString AcceptedTransferSyntax(const AnsiString& abstractSyntax) const;
  const LPDUAssociateAC& Accepted() const { return *accepted_; }

  // Takes the PDVs of one received P-DATA-TF into the response; throws for data the response
  // cannot take (another PDU type, a context that was not accepted, data before its command).
  void AddPDU(LPDUBase& pdu);
  bool IsComplete() const;
  // The response's command (null until it has fully arrived or when it names no known command).
  LDIMSEBase* GetCommand() const;
  // The context the response's command arrived on.
  uint8_t GetCommandContextID() const;
  // Appends the response's whole data set to out.
  void AppendDataTo(LStream* out);
  // Forgets the response.
  void Reset();

 private:
  const LItemPreContexAC* AcceptedItem(const AnsiString& abstractSyntax) const;

  std::unique_ptr<LPDUAssociateAC> accepted_;
  std::vector<AnsiString> proposedSyntaxes_;
  uint32_t peerMaxLength_ = 0;
  std::unique_ptr<LDcmAssociation> response_;
};
