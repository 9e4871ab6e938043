// Reading and writing whole PDUs on a connection, shared by the acceptor and the requestor. The
// socket calls run inside transport(f), which lets a caller tell failures of the connection from
// bytes that make no sense (the SCP classifies them; the SCU lets them pass as they are).
#pragma once

#include <cstdint>
#include <algorithm>
#include <memory>

#include "DicomNet/PDUs.h"
#include "DicomSet/Buffer.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/QuoteStream.h"
#include "SysUtils/SocketHandle.h"

namespace dicomnet {

// The smallest maximum PDU length a peer is held to: below it every data set would travel as
// thousands of tiny PDUs.
inline constexpr uint32_t kMinPeerMaxLength = 4096;
// The maximum length announced by a peer as this side uses it: 0 (no limit) as it is, anything
// below the floor raised to it and logged.
uint32_t UsablePeerMaxLength(uint32_t announced, const AnsiString& peer);

struct DirectTransport {
  template <class F>
  void operator()(F&& f) const {
    f();
  }
};

// One PDU: the header is checked against the limits before the body is read (CheckPDUHeader),
// then the body is decoded.
template <class Transport = DirectTransport>
std::unique_ptr<LPDUBase> ReadPDU(LSocketHandle& socket, uint32_t maxPDataLength, Transport&& transport = {}) {
  uint8_t type = 0;
  uint32_t length = 0;
  transport([&] {
    type = socket.ReadByte();
    socket.Skip(1);
    length = socket.ReadUInt32();
  });
  CheckPDUHeader(type, length, maxPDataLength);
  LMemoryStream body(8192);
  body.SetSize(length);
  transport([&] { socket.ReadStream(&body, static_cast<int64_t>(length)); });
  return DecodePDUBody(type, body.Memory(), length, maxPDataLength);
}

// Encodes the PDU in one buffer and sends all of it; false for the PDUs after which the
// association is over (A-ASSOCIATE-RJ, A-RELEASE-RP, A-ABORT).
template <class Transport = DirectTransport>
bool WritePDU(LSocketHandle& socket, LPDUBase& pdu, Transport&& transport = {}) {
  LMemoryStream out(8192);
  out.SetSize(pdu.GetLength());
  const auto size = static_cast<uint32_t>(out.GetSize());
  dicom::Buffer window(out.Memory(), 0, size, size, dicom::kBigEndian);
  pdu.Encode(window);
  transport([&] { socket.SendBuffer(out.Memory(), size); });
  const uint8_t type = pdu.GetType();
  return type != kPDUAssociateRJ && type != kPDUReleaseRP && type != kPDUAbort;
}

// The stream itself when its bytes lie in memory, else a copy of it in copy.
inline LMemoryStream* InMemory(LStream& data, std::unique_ptr<LMemoryStream>& copy) {
  if (data.StreamType() == kMemoryStreamType)
    if (auto* memory = dynamic_cast<LMemoryStream*>(&data)) return memory;
  copy = std::make_unique<LMemoryStream>(8192);
  copy->CopyFrom(data, 0);
  return copy.get();
}

// Sends the bytes as data PDVs on the context, in P-DATA-TF PDUs whose fragments are views of at
// most fragment bytes over the memory (never copied), the last one marked. Empty data goes out
// as one empty last fragment. False when a PDU ended the association.
template <class Transport = DirectTransport>
bool WriteDataFragments(LSocketHandle& socket, uint8_t contextID, uint8_t* data, uint64_t size, uint64_t fragment,
                        Transport&& transport = {}) {
  fragment = std::max<uint64_t>(fragment, 1);
  uint64_t offset = 0;
  do {
    const uint64_t piece = std::min(fragment, size - offset);
    LPDUPDataTF pdu;
    pdu.PresentationContextID = contextID;
    pdu.SetDataStream(new LQuoteStream(data + offset, piece, false));
    offset += piece;
    pdu.SetLastFragment(offset >= size ? 1 : 0);
    if (!WritePDU(socket, pdu, transport)) return false;
  } while (offset < size);
  return true;
}

}  // namespace dicomnet
