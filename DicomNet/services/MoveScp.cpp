// Retrieve by move: the application lists the objects of the identifier and sends each one to the
// move destination itself; the SCP reports the progress after each sub-operation.
#include "DicomNet/DIMSEMessages.h"
#include "DicomNet/DicomSCPNotifyEvent.h"
#include "SCPService.h"
#include "SysUtils/Log.h"
#include "SysUtils/StringTriple.h"
#include "SysUtils/Vector.h"

namespace scp {

std::unique_ptr<LPDUBase> AnswerMove(LSCPRequest& request) {
  auto* move = static_cast<LDIMSE_C_MOVE_RQ*>(request.association.GetCommand());
  std::unique_ptr<LReceivedSet> identifier = ReceiveDataSet(request);
  const AnsiString destination = move->MoveDestination.empty() ? request.association.GetCallingAETitle() : move->MoveDestination;
  LVector<LStringTriple> index;
  if (request.notify)
    request.notify->OnDicomMoveIndexSCP(identifier->set.get(), &index, Peer(request), destination);
  else
    Log(2, u"LDicomSCPNet::ReceiveMoveRQ", u"ERROR:OnDicomMoveIndexSCP = NULL");
  LSubOperations counts;
  counts.total = static_cast<uint32_t>(index.size());
  if (counts.total > 0) {
    auto* pending = new LDIMSE_C_MOVE_RSP(move);
    pending->Status = kStatusPending;
    counts.Fill(*pending);
    SendMessage(request, pending);
  }
  bool cancelled = false;
  for (uint32_t i = 0; i < counts.total; ++i) {
    // A cancel stops the sub-operations not yet started; they stay counted as remaining.
    if (CancelRequested(request, move->MessageID)) {
      cancelled = true;
      break;
    }
    bool moved = true;
    if (LDicomSCPNotifyEvent* notify = request.engine.Notify())
      moved = notify->OnDicomMoveImageSCP(&index[i], Peer(request), destination);
    else
      Log(2, u"LDicomSCPNet::ReceiveMoveRQ", u"ERROR:OnDicomMoveImageSCP = NULL");
    ++(moved ? counts.completed : counts.failed);
    if (i + 1 < counts.total) {
      auto* pending = new LDIMSE_C_MOVE_RSP(move);
      pending->Status = kStatusPending;
      counts.Fill(*pending);
      SendMessage(request, pending);
    }
  }
  request.association.AddItems(counts.total);
  auto* final = new LDIMSE_C_MOVE_RSP(move);
  final->Status = cancelled ? kStatusCancel : counts.FinalStatus();
  final->DataSetType = kNoDataSet;
  counts.Fill(*final);
  return Reply(request, final);
}

}  // namespace scp
