// LDcmAssociation: the SCP's state of one association: the answer it sent, the message in
// progress (command and data set, reassembled from the PDVs of P-DATA-TF PDUs) and its counters.
// A data set goes into the application's sink fragment by fragment as it arrives, or is held in
// memory and, past a bound, in a private temporary file. Used by its connection's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "DicomNet/PDUs.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Strings.h"

class LDIMSEBase;
class LSpillFile;
class LStream;

class LDcmAssociation {
 public:
  // Without a sink, held fragments times the announced maximum length (or the bytes held) beyond
  // this go to a spill file.
  static constexpr uint64_t kSpillThreshold = 30720000;
  // With a sink, fragments are written to it once they hold this many bytes, or are this many, or
  // the data set is complete: a peer sending tiny PDVs would otherwise cost a write per fragment.
  static constexpr uint64_t kSinkBatchBytes = 16384;
  static constexpr size_t kSinkBatchFragments = 4096;
  // A command set larger than this is refused (real ones are a few hundred bytes).
  static constexpr uint32_t kMaxCommandLength = 1 << 20;

  // Copies the answer; throws "ItemMaxSubLength is empty!" when it lacks a maximum length.
  LDcmAssociation(const LPDUAssociateAC& accepted, uint32_t peerMaxLength);
  ~LDcmAssociation();
  LDcmAssociation(const LDcmAssociation&) = delete;
  LDcmAssociation& operator=(const LDcmAssociation&) = delete;

  // A new association on the same connection: resets the message and replaces the answer.
  void Reassociate(const LPDUAssociateAC& accepted, uint32_t peerMaxLength);
  // Takes the PDVs of one P-DATA-TF, in order (the PDU may be deleted afterwards). Throws, leaving
  // the message to Reset, for any other PDU type ("Not PDU_PDATATF type data!"), a PDV on a
  // context that was not accepted, data without a command waiting for it, data on another
  // context than its command's, or a command arriving while another is in progress.
  void OnPdu(LPDUBase& pdu);
  // One PDV of that PDU (first: it is the PDU's first), for a caller that acts between PDVs.
  void OnPdv(const LPDV& pdv, LPDUPDataTF& pdu, bool first);
  // Forgets the current message: its command, an untaken sink, its spill file (deleted) and its
  // fragments.
  void Reset();
  // Appends the whole data set of a complete message to output (nothing while incomplete).
  void CollectDataSet(LStream* output);
  // Attaches the stream the data set is to be written to (owned until taken); the data set begins
  // at its current position.
  void SetSink(LStream* sink);
  // Hands the sink over (null when there is none) and forgets it.
  LStream* TakeSink();
  // The sink while it is held (null when there is none), and where the data set in it starts.
  LStream* Sink() const { return sink_.get(); }
  uint64_t SinkStart() const { return sinkStart_; }
  // The data set of the current message is to be dropped as it arrives (the object was refused).
  void DiscardData() { discard_ = true; }
  // Writing into the sink failed: the sink was deleted and the rest of the data set is dropped.
  bool SinkFailed() const { return sinkFailed_; }

  // The command of the current message (null before it has fully arrived, or when its command
  // field names no known message).
  LDIMSEBase* GetCommand() const { return command_.get(); }
  bool HasCommand() const { return hasCommand_; }
  uint8_t GetContextID() const { return commandContextID_; }
  AnsiString GetContextTransferSyntax() const;
  // The abstract syntax accepted for the command's context (empty when none was).
  AnsiString GetContextAbstractSyntax() const;
  int FindAcceptedContext(const AnsiString& abstractSyntax) const;
  AnsiString GetTransferSyntaxFor(const AnsiString& abstractSyntax) const;
  AnsiString GetImplementationClassUID() const;
  AnsiString GetImplementationVersionName() const;
  AnsiString GetCallingAETitle() const { return accepted_->CallingAETitle; }
  const LPDUAssociateAC& Accepted() const { return *accepted_; }

  bool IsComplete() const { return complete_; }
  uint32_t GetCommandCount() const { return commandCount_; }
  uint32_t GetItemCount() const { return itemCount_; }
  void AddItems(uint32_t n) { itemCount_ += n; }
  uint32_t GetMaxLength() const { return maxLength_; }
  uint32_t GetPeerMaxLength() const { return peerMaxLength_; }
  uint64_t GetMessageId() const { return messageId_; }
  // The spill file's path while there is one (for diagnostics and tests), else empty.
  AnsiString SpillPath() const;
  // Fragments held in memory now.
  size_t HeldFragments() const { return fragments_.size(); }
  // Bytes of the data set received so far.
  uint64_t DataSetSize() const;

  // Where raw data fragments are dumped while the logger admits level 3; empty (the default)
  // writes none. Dump files are private (0600).
  static void SetDataDumpFolder(const AnsiString& folder);

 private:
  void TakeAccepted(const LPDUAssociateAC& accepted, uint32_t peerMaxLength);
  void OnCommandFragment(const LPDV& pdv, LPDUPDataTF& pdu, bool firstOfPdu);
  void OnDataFragment(const LPDV& pdv);
  void MoveFragments(LStream& target);
  bool OverThreshold() const;
  void DumpFragment(const LStream& fragment);

  uint32_t commandCount_ = 0;
  uint32_t itemCount_ = 0;
  uint64_t messageId_ = 0;
  uint32_t startTime_ = 0;
  uint32_t endTime_ = 0;
  std::unique_ptr<LPDUAssociateAC> accepted_;
  std::set<uint8_t> acceptedIDs_;
  std::unique_ptr<LDIMSEBase> command_;
  bool hasCommand_ = false;
  uint8_t commandContextID_ = 0;
  // Command fragments received before the last one.
  LMemoryStream commandBytes_;
  bool commandPending_ = false;
  std::unique_ptr<LSpillFile> spill_;
  std::vector<std::shared_ptr<LStream>> fragments_;
  uint64_t heldBytes_ = 0;
  // The held fragments gathered into one block, so that each move into a file is one write.
  LMemoryStream batch_{0};
  uint32_t fragmentCount_ = 0;
  std::unique_ptr<LStream> sink_;
  uint64_t sinkStart_ = 0;
  bool complete_ = false;
  bool discard_ = false;
  bool sinkFailed_ = false;
  uint32_t maxLength_ = 0;
  uint32_t peerMaxLength_ = 0;
};
