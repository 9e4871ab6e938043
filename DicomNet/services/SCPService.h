// What the SCP's service handlers share: the connection's bookkeeping and the request they serve.
// One file per service (EchoScp.cpp, StoreScp.cpp, ...); the dispatcher (SCPDispatcher.cpp)
// routes each message to them.
#pragma once

#include <cstdint>
#include <memory>

#include "DicomNet/DIMSEBase.h"
#include "DicomNet/DcmAssociation.h"
#include "DicomNet/DicomSCPNet.h"
#include "DicomNet/PDUs.h"
#include "SysUtils/SocketHandle.h"
#include "SysUtils/Strings.h"

class LDicomSCPNotifyEvent;

// One open connection of the SCP.
struct LSCPConnection {
  uint64_t id = 0;
  AnsiString address;
  int port = 0;
  bool associated = false;
  // The message whose command-time step has run.
  uint64_t begunMessage = 0;
  // Status a C-STORE gets when its object was refused at command time (0: not refused).
  uint16_t storeRefusal = 0;
};

// The message being served.
struct LSCPRequest {
  LDicomSCPNet& engine;
  LSocketHandle* socket;
  LDcmAssociation& association;
  LSCPConnection& connection;
  // Null when the application set none.
  LDicomSCPNotifyEvent* notify;
};

namespace scp {

// A P-DATA-TF carrying message on the presentation context of the request's command.
std::unique_ptr<LPDUPDataTF> Reply(LSCPRequest& request, LDIMSEBase* message);

// C-ECHO: answered when the command arrives.
std::unique_ptr<LPDUBase> AnswerEcho(LSCPRequest& request);

// C-STORE: the application is asked for a stream when the command arrives, and told when the data
// set is complete.
void BeginStore(LSCPRequest& request);
std::unique_ptr<LPDUBase> CompleteStore(LSCPRequest& request);

}  // namespace scp
