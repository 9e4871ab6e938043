// LDicomSCPNet: the engine behind every SCP. The TCP server calls it for each connection; it
// frames PDUs, negotiates the association, answers release and abort, reassembles messages
// (LDcmAssociation) and hands them to the service dispatcher, and sends the replies. A peer that
// breaks the protocol, sends what cannot be decoded, goes silent past the time-outs or disappears
// ends its association: an A-ABORT where the connection still works, then the connection closes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "DicomNet/PDUs.h"
#include "SysUtils/NetServerNotifyEvent.h"

class LDcmAssociation;
class LDicomSCPApp;
class LDicomSCPNotifyEvent;
class LStream;
struct LSCPConnection;

class LDicomSCPNet : public LNetServerNotifyEvent {
 public:
  explicit LDicomSCPNet(LDicomSCPApp* owner);
  ~LDicomSCPNet() override;

  void OnConnect(LSocketHandle* socket) override;
  void OnReceive(LSocketHandle* socket) override;
  void OnDisconnect(LSocketHandle* socket) override;

  void SetNotifyEvent(LDicomSCPNotifyEvent* notify) { notify_.store(notify); }
  LDicomSCPNotifyEvent* Notify() const { return notify_.load(); }

  // One PDU from the connection; throws for a header the limits refuse (nothing more is read) and
  // for a body that does not decode.
  std::unique_ptr<LPDUBase> ReadPDU(LSocketHandle* socket, uint32_t maxPDataLength);
  // The answer to an A-ASSOCIATE-RQ: an A-ASSOCIATE-AC (the connection's state registered) or an
  // A-ASSOCIATE-RJ; null for any other PDU.
  std::unique_ptr<LPDUBase> Associate(LPDUBase& request, LSocketHandle* socket);
  // Sends a PDU; false for the PDUs after which the connection ends (RJ, release answer, abort).
  // A transmission failure throws.
  bool SendPDU(LPDUBase& pdu, LSocketHandle* socket);
  // Sends a data set in P-DATA-TF PDUs of at most maxLength bytes (0: 16384), the last marked.
  bool SendDataSet(uint8_t contextID, uint32_t maxLength, LStream* data, LSocketHandle* socket);
  // Reads the peer's answer during a sub-operation; true while more of it follows.
  bool Receive(LSocketHandle* socket);

  // Ends every open connection and waits up to waitMs for their threads to leave the engine.
  // True when none is left. Connections that reach the engine afterwards are closed at once.
  bool CloseAll(int waitMs);
  int OpenConnections();

 private:
  std::shared_ptr<LSCPConnection> Connection(LSocketHandle* socket);
  // Hands the P-DATA-TF's PDVs to the association and the complete messages to the services.
  void Dispatch(LPDUPDataTF& pdu, LSocketHandle* socket, LSCPConnection& connection);
  // Sends an A-ABORT if the connection still takes it, then closes the connection.
  void AbortAndClose(LSocketHandle* socket, uint8_t reason);
  void Close(LSocketHandle* socket);
  // Logs the peer's A-ABORT, with the message whose data set it cut short.
  void LogPeerAbort(const LSCPConnection& connection);
  // Counts the connection among the unassociated ones of its address; false when the address has
  // its share already (nothing counted).
  bool AdmitUnassociated(LSCPConnection& connection);
  // Takes it out of that count again (once; later calls do nothing).
  void LeaveUnassociated(LSCPConnection& connection);
  uint32_t MaxPDataLength();
  // Milliseconds in which a PDU of an association must arrive whole: the time-out setting.
  int32_t PDUDeadline();

  LDicomSCPApp* owner_;
  std::atomic<LDicomSCPNotifyEvent*> notify_{nullptr};
  std::mutex mutex_;
  std::condition_variable drained_;
  std::map<LSocketHandle*, std::shared_ptr<LSCPConnection>> connections_;
  std::map<AnsiString, uint32_t> unassociated_;
  bool closing_ = false;  // set by CloseAll
};
