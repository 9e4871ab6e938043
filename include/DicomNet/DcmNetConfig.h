// LDcmNetConfig: the network settings of one DICOM service, SCP or SCU side.
#pragma once

#include <cstdint>

#include "SysUtils/SocketParams.h"
#include "SysUtils/Strings.h"

class LDcmNetConfig {
 public:
  // For an SCP its own AE title; for the SCU side the peer's.
  AnsiString AETitle = "Host";
  // For an SCP the local address to listen on; for the SCU side the peer's address.
  AnsiString IPAddress = "127.0.0.1";
  uint32_t Port = 4444;
  // Milliseconds (not seconds): the send and receive time-out of the socket.
  uint32_t TimeOut = 60;
  uint32_t Count = 5;
  uint32_t MaxPDULength = 65534;
  // What the SCU side puts into query identifiers and decodes their results with.
  AnsiString SpecificCharacterSet;
  // SCP: milliseconds from a new connection's start by which its association request must have
  // arrived whole (a deadline, however slowly the bytes come).
  uint32_t ArtimTimeOut = 30000;
  // SCP: connections from one address that may wait for their association at once; further ones
  // are closed at once.
  uint32_t MaxUnassociatedPerAddress = 64;
  // SCP: connections served at once (each on a thread of its own); further ones are closed at once.
  // The last eighth of them is kept for addresses that hold none.
  uint32_t MaxConnections = 256;
  // SCP: connections one address may hold at once, associated or not; further ones are closed at
  // once. A CBCT or X-ray device opens one association, or a few, at a time: a handful of leaking
  // or flooding addresses cannot take the places of the others.
  uint32_t MaxConnectionsPerAddress = 16;
  // SCP: the called AE title of a request must equal AETitle exactly (else the association is
  // rejected). Off, a request for another title is accepted and the difference logged: devices
  // are often set up with a title of their own choosing.
  bool CheckCalledAETitle = false;

  // Address, port, both time-outs and both buffer sizes; the backlog keeps its value.
  void ToSocketParams(LSocketParams& params) const;
};
