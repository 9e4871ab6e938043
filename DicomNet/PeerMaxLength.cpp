/*
 * Raises a peer's announced maximum PDU length to kMinPeerMaxLength when it lies below that, and
 * passes 0, DICOM's value for no limit, through unchanged.
 */
#include "DicomNet/PDUTransport.h"
#include "SysUtils/Log.h"

namespace dicomnet {

uint32_t UsablePeerMaxLength(uint32_t announced, const AnsiString& peer) {
  if (announced == 0 || announced >= kMinPeerMaxLength) return announced;
  Log(1, u"DicomNet", WideString(AnsiString().Format("%s announced a maximum PDU length of %u; %u is used instead", peer.c_str(),
                                                     announced, kMinPeerMaxLength).c_str()));
  return kMinPeerMaxLength;
}

}  // namespace dicomnet
