// The copy of a received object that the intake leaves in the transfer folder for the storage
// forwarder. The forwarder sends every ".dcm" file it finds there, so the copy is written under a
// temporary name and appears under its own name only once it is complete.
#pragma once

#include "SysUtils/Strings.h"

class LStream;

// Writes the stream's whole content (from its start) as path unless a file is there already;
// true when written. Failures are logged, not thrown.
bool SaveTransferCopy(LStream& stream, const WideString& path);
