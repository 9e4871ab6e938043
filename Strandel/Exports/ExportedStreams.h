// The memory streams the host holds, from IMemoryStream_Open until IMemoryStream_Close. The HTTP
// exports take them as their body and output streams and look them up here too.
#pragma once

#include "SysUtils/LiveHandles.h"

class LStream;

LLiveHandles& ExportedStreams();

// A stream argument of an HTTP export: null stays null (no stream given); a stream that is not live
// is stale, and the export gives its neutral result.
bool IsStaleStream(const LStream* stream);
