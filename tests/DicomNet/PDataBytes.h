// Test helpers shared by the PDU and reassembly tests: P-DATA-TF bytes and a C-ECHO command set.
#pragma once

#include <vector>

#include "WireBytes.h"

ByteVector PDataPDU(const std::vector<ByteVector>& pdvs);
ByteVector PDV(uint8_t context, uint8_t control, const ByteVector& value);
ByteVector EchoCommand();
