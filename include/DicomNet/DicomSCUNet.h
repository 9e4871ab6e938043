// LDicomSCUNet: the requesting side of the DICOM upper layer: one object per outgoing connection
// to one remote application entity. It connects in its constructor, negotiates one association,
// carries the echo, store and find exchanges over it and releases or aborts it. Everything runs
// on the caller's thread and blocks until the peer answers or the socket's time-out passes.
//
// Every response is checked against its request: the command expected, the message ID it
// answers and the presentation context it arrives on. A response that does not match ends the
// association with an A-ABORT.
#pragma once

#include <cstdint>
#include <memory>

#include "DicomNet/DicomSCUAssociation.h"
#include "DicomNet/SCUFailure.h"
#include "SysUtils/Strings.h"

class LDicomSCUApp;
class LDicomSCUNotifyEvent;
class LDIMSEBase;
class LPDUBase;
class LSocketHandle;
class LStream;

namespace dicom {
class DIMSESetHandle;
class FileMetaInfo;
}  // namespace dicom

class LDicomSCUNet {
 public:
  // Every request carries this message ID.
  static constexpr uint16_t kMessageID = 1;

  // Connects to the owner's peer; throws LDicomSCUError (kConnectionRefused, kNoConnection) when
  // that fails.
  explicit LDicomSCUNet(LDicomSCUApp* owner);
  ~LDicomSCUNet();
  LDicomSCUNet(const LDicomSCUNet&) = delete;
  LDicomSCUNet& operator=(const LDicomSCUNet&) = delete;

  void SetNotifyEvent(LDicomSCUNotifyEvent* notify) { notify_ = notify; }
  // Sends the A-ASSOCIATE-RQ and takes the answer: true when an association is in place.
  bool Associate();
  // False when the association is over after this PDU; a failed send throws.
  bool SendPDU(LPDUBase* pdu);
  // Sends the data set in P-DATA-TF fragments that fit the peer's maximum length, the last one
  // marked; an empty stream sends nothing. A failed send throws.
  bool SendDataSet(uint8_t contextID, LStream* data);
  // Reads one PDU: true when it was acceptable (an A-ASSOCIATE-AC with a maximum length, or a
  // P-DATA-TF the response takes). Failures of the connection are logged and give false.
  bool Receive();
  // Sends A-RELEASE-RQ and reads the answer, when an association exists.
  void Release();
  // Sends A-ABORT and forgets the association (a peer that is gone is only logged).
  void Abort();

  bool Echo();
  // answerTimeOut (milliseconds, 0: the socket's own) bounds the wait for the response once the
  // object is sent.
  bool Store(dicom::FileMetaInfo* meta, LStream* data, uint32_t answerTimeOut = 0);
  // The peer answered the last Store with a failure status or would not take the object's class or
  // syntax: the object was refused, the connection was not the matter.
  bool StoreRefused() const { return storeRefused_; }
  // The failure status the peer refused the last Store with; 0 when it gave none.
  uint16_t StoreStatus() const { return storeStatus_; }
  // Why the last Store failed, for the log: the status it was refused with, the peer's abort, no
  // answer within the time-out, a lost connection. Empty after a success.
  const AnsiString& StoreFailure() const { return storeFailure_; }
  bool Find(dicom::DIMSESetHandle* identifier, const AnsiString& sopClassUID);
  // Why the last Associate or Find failed; kNone after a success or a failure of no known kind.
  const LSCUFailure& Failure() const { return failure_; }

  LDicomSCUAssociation* Association() const { return association_.get(); }
  bool Connected() const;

 private:
  // The two checks every service starts with (connection, association).
  bool Ready();
  void SendCommand(uint8_t contextID, LDIMSEBase& message);
  // Collects one whole response on the context: its command when it is the command expected and
  // answers our request; otherwise null, after an A-ABORT where the response did not match.
  LDIMSEBase* ReceiveResponse(uint8_t contextID, uint16_t commandField);
  // ReceiveResponse with the receive time-out given (0: the socket's), the store's failure noted.
  LDIMSEBase* ReceiveAnswer(uint8_t contextID, uint16_t commandField, uint32_t timeOut);
  void Refuse(const AnsiString& text);
  // Notes why the exchange failed (Failure).
  void Fail(LSCUFailure::Kind kind, const AnsiString& detail);
  // After a failed send: the peer's A-ABORT when one arrives unread (a peer that aborts and closes
  // while data still comes in breaks the send before its abort is read), as Receive words it;
  // empty when nothing whole comes within a short wait.
  AnsiString WaitingAbort();

  LDicomSCUNotifyEvent* notify_ = nullptr;
  std::unique_ptr<LSocketHandle> socket_;
  LDicomSCUApp* owner_;
  std::unique_ptr<LDicomSCUAssociation> association_;
  bool storeRefused_ = false;
  uint16_t storeStatus_ = 0;
  AnsiString storeFailure_;
  // Why the last receive failed (the peer's abort, the socket's error); empty when it did not.
  AnsiString receiveFailure_;
  LSCUFailure failure_;
};
