// Retrieve by get: the application lists the objects of the identifier and hands each one over as
// a Part 10 file; the SCP sends it back to the peer as a C-STORE sub-operation on the same
// association and counts what the peer answered.
#include <stdexcept>

#include "DicomNet/AssociationItems.h"
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "DicomSet/DataSetHandle.h"
#include "DicomSet/FileMetaInfo.h"
#include "SCPService.h"
#include "SysUtils/Log.h"
#include "SysUtils/StringTriple.h"
#include "SysUtils/Vector.h"

namespace scp {

namespace {

enum class SubResult { Completed, Warning, Failed };

bool IsUncompressed(const AnsiString& ts) {
  return ts == "1.2.840.10008.1.2" || ts == "1.2.840.10008.1.2.1" || ts == "1.2.840.10008.1.2.2";
}

// The accepted context for the object: one of its SOP class in its own syntax if the peer took
// one, else the first of its SOP class; id 0 when the peer accepted none.
struct StoreContext {
  uint8_t id = 0;
  AnsiString syntax;
};

StoreContext ChooseContext(const LDcmAssociation& association, const AnsiString& sopClass, const AnsiString& fileSyntax) {
  StoreContext chosen;
  for (LItemBase* item : association.Accepted().Items) {
    if (item->GetType() != kItemPreContextAC) continue;
    auto* answer = static_cast<LItemPreContexAC*>(item);
    if (answer->Result != kPresContextAccepted || answer->AbstractSyntax != sopClass) continue;
    auto* syntax = static_cast<LItemTransferSyntax*>(answer->SubItems.FindByType(kItemTransferSyntax));
    if (!syntax) continue;
    if (syntax->UID == fileSyntax) return {answer->PresentationContextID, syntax->UID};
    if (chosen.id == 0) chosen = {answer->PresentationContextID, syntax->UID};
  }
  return chosen;
}

// Reads the peer's C-STORE-RSP to the sub-operation; a C-CANCEL-RQ of the C-GET that comes
// before it is noted in cancelled.
uint16_t ReadStoreStatus(LSCPRequest& request, uint16_t getID, bool& cancelled) {
  for (;;) {
    std::unique_ptr<LPDUBase> pdu = request.engine.ReadPDU(request.socket, request.association.GetMaxLength());
    if (pdu->GetType() != kPDUPDataTF) throw std::runtime_error("The peer ended the association during a C-GET sub-operation");
    auto& data = static_cast<LPDUPDataTF&>(*pdu);
    LDIMSEBase* message = data.IsCommand() ? data.GetMessage() : nullptr;
    if (message && message->GetCommandField() == 0x8001) return static_cast<LDIMSE_C_STORE_RSP*>(message)->Status;
    if (IsCancelOf(*pdu, getID)) cancelled = true;
  }
}

// The application's file made ready for the peer: read, its context chosen and its syntax the
// context's.
struct Prepared {
  std::unique_ptr<dicom::DataSetHandle> object;
  StoreContext context;
  AnsiString sopClass;
  AnsiString sopInstance;
};

// Null when the object cannot be sent: unreadable, no accepted context for it, or stored in a
// syntax the context's cannot be made from.
std::unique_ptr<Prepared> Prepare(LSCPRequest& request, LMemoryStream& file) {
  try {
    auto prepared = std::make_unique<Prepared>();
    prepared->object = std::make_unique<dicom::DataSetHandle>(&file);
    dicom::FileMetaInfo* meta = prepared->object->GetMetaInfo();
    if (!meta) return nullptr;
    prepared->sopClass = meta->mediaStorageSOPClassUID;
    prepared->sopInstance = meta->mediaStorageSOPInstanceUID;
    prepared->context = ChooseContext(request.association, prepared->sopClass, meta->transferSyntaxUID);
    if (prepared->context.id == 0) {
      // Never sent on a context the peer did not accept.
      Log(2, u"SCPNet", WideString(("No accepted presentation context for a C-GET sub-operation of " + prepared->sopClass).c_str()));
      return nullptr;
    }
    const AnsiString stored = meta->transferSyntaxUID;
    if (prepared->context.syntax != stored) {
      if (!IsUncompressed(prepared->context.syntax) || !IsUncompressed(stored)) return nullptr;
      prepared->object->ChangeTransferSyntax(prepared->context.syntax);
    }
    return prepared;
  } catch (const std::exception& e) {
    LogException(e, __FILE__, __LINE__);
    return nullptr;
  }
}

SubResult SendObject(LSCPRequest& request, Prepared& prepared, uint16_t getID, bool& cancelled) {
  auto* store = new LDIMSE_C_STORE_RQ;
  store->AffectedSOPClassUID = prepared.sopClass;
  store->AffectedSOPInstanceUID = prepared.sopInstance;
  store->MessageID = 1;
  store->Priority = 0;
  store->DataSetType = 0x0000;
  LPDUPDataTF command;
  command.PresentationContextID = prepared.context.id;
  command.SetMessage(store);
  request.engine.SendPDU(command, request.socket);
  request.engine.SendDataSet(prepared.context.id, request.association.GetPeerMaxLength(), prepared.object->GetDataStream(),
                             request.socket);
  const uint16_t status = ReadStoreStatus(request, getID, cancelled);
  if (status == 0x0000) return SubResult::Completed;
  Log(2, u"SCPNet", WideString(AnsiString().Format("Server-side error, error status codes:0x%04X", static_cast<unsigned>(status)).c_str()));
  // Warnings: coercion of data elements, elements discarded, data set does not match the class.
  if (status == 0xB000 || status == 0xB006 || status == 0xB007) return SubResult::Warning;
  return SubResult::Failed;
}

}  // namespace

std::unique_ptr<LPDUBase> AnswerGet(LSCPRequest& request) {
  auto* get = static_cast<LDIMSE_C_GET_RQ*>(request.association.GetCommand());
  std::unique_ptr<LReceivedSet> identifier = ReceiveDataSet(request);
  const AnsiString& aet = request.association.GetCallingAETitle();
  LVector<LStringTriple> index;
  if (request.notify) request.notify->OnDicomGetIndexSCP(identifier->set.get(), &index, Peer(request), aet);
  LSubOperations counts;
  counts.total = static_cast<uint32_t>(index.size());
  bool cancelled = false;
  for (uint32_t i = 0; i < counts.total; ++i) {
    // A cancel stops the sub-operations not yet started; they stay counted as remaining.
    if (cancelled || CancelRequested(request, get->MessageID)) {
      cancelled = true;
      break;
    }
    if (i > 0) {
      auto* pending = new LDIMSE_C_GET_RSP(get);
      pending->Status = kStatusPending;
      pending->DataSetType = kNoDataSet;
      counts.Fill(*pending);
      SendMessage(request, pending);
    }
    LMemoryStream file(8192);
    if (LDicomSCPNotifyEvent* notify = request.engine.Notify()) notify->OnDicomGetImageSCP(&index[i], &file, Peer(request), aet);
    // Nothing to send is a sub-operation that failed, not one that completed.
    SubResult result = SubResult::Failed;
    if (file.GetSize() > 0) {
      file.SetPosition(0);
      if (std::unique_ptr<Prepared> prepared = Prepare(request, file)) result = SendObject(request, *prepared, get->MessageID, cancelled);
    }
    ++(result == SubResult::Completed ? counts.completed : result == SubResult::Warning ? counts.warning : counts.failed);
  }
  request.association.AddItems(counts.total);
  auto* final = new LDIMSE_C_GET_RSP(get);
  const bool stopped = cancelled && counts.completed + counts.warning + counts.failed < counts.total;
  final->Status = stopped ? kStatusCancel : counts.FinalStatus();
  final->DataSetType = kNoDataSet;
  counts.Fill(*final);
  return Reply(request, final);
}

}  // namespace scp
