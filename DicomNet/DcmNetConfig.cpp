/*
 * Copies the network settings into socket parameters: TimeOut serves both directions, and
 * MaxPDULength sizes both buffers.
 */
#include "DicomNet/DcmNetConfig.h"

void LDcmNetConfig::ToSocketParams(LSocketParams& params) const {
  params.address = IPAddress;
  params.port = static_cast<int32_t>(Port);
  params.sendTimeout = static_cast<int32_t>(TimeOut);
  params.recvTimeout = static_cast<int32_t>(TimeOut);
  params.sendBufferSize = static_cast<int32_t>(MaxPDULength);
  params.recvBufferSize = static_cast<int32_t>(MaxPDULength);
}
