/*
 * Hands memory streams to the host as opaque handles and keeps the table of those still open.
 * Opening adds a stream to the table, closing removes it, and the accessors look the handle up
 * before using it. The HTTP exports consult the same table through the stale check, so a closed
 * stream is refused there too.
 */
#include "ExportBarrier.h"
#include "ExportedStreams.h"
#include "Strandel/ServiceExports.h"
#include "SysUtils/MemoryStream.h"

namespace {

constexpr uint32_t kGrowthStep = 8192;

// A bare cast without a check: call it after the handle was found in the table.
LMemoryStream* AsStream(StreamHandle s) { return static_cast<LMemoryStream*>(s); }

// A null, closed or unknown handle gives the neutral result.
template <typename Result, typename Body>
Result WithStream(const char16_t* tag, StreamHandle s, Result neutral, Body&& body) {
  if (!ExportedStreams().Contains(s)) return neutral;
  return ExportBarrier<Result>(tag, neutral, [&] { return body(*AsStream(s)); });
}

}  // namespace

LLiveHandles& ExportedStreams() {
  // Made on first use and never deleted, so it outlasts every static object that might still ask
  // for it.
  static LLiveHandles* const streams = new LLiveHandles;
  return *streams;
}

// A stream handle is the LMemoryStream's address, which is also its LStream's: the stream class
// derives from LStream alone.
bool IsStaleStream(const LStream* stream) { return stream && !ExportedStreams().Contains(stream); }

StreamHandle IMemoryStream_Open() {
  return ExportBarrier<StreamHandle>(u"IMemoryStream_Open", nullptr, [] {
    auto* stream = new LMemoryStream(kGrowthStep);
    // From here on the handle counts as live, for the HTTP exports too.
    ExportedStreams().Add(stream);
    return stream;
  });
}

uint8_t* IMemoryStream_Memory(StreamHandle s) {
  // The buffer belongs to the stream, so the host must not use the pointer after closing it.
  return WithStream<uint8_t*>(u"IMemoryStream_Memory", s, nullptr, [](LMemoryStream& m) { return m.Memory(); });
}

uint64_t IMemoryStream_Size(StreamHandle s) {
  // 0 means an empty stream as well as a handle that is not live.
  return WithStream<uint64_t>(u"IMemoryStream_Size", s, 0, [](LMemoryStream& m) { return m.GetSize(); });
}

void IMemoryStream_SetSize(StreamHandle s, uint64_t size) {
  // A failed resize is logged by the barrier and not reported to the host, which can read the size
  // back to find out.
  WithStream(u"IMemoryStream_SetSize", s, 0, [&](LMemoryStream& m) {
    m.SetSize(size);
    return 0;
  });
}

uint64_t IMemoryStream_Position(StreamHandle s) {
  return WithStream<uint64_t>(u"IMemoryStream_Position", s, 0, [](LMemoryStream& m) { return m.GetPosition(); });
}

void IMemoryStream_SetPosition(StreamHandle s, uint64_t position) {
  WithStream(u"IMemoryStream_SetPosition", s, 0, [&](LMemoryStream& m) {
    m.SetPosition(position);
    return 0;
  });
}

void IMemoryStream_Close(StreamHandle s) {
  // A null handle is logged; an unknown one that is not null is ignored silently below.
  if (!s) {
    Log(0, u"IMemoryStream_Close", u"close stream, stream:  0");
    return;
  }
  // Closed twice, or never opened here: nothing to destroy.
  if (!ExportedStreams().Remove(s)) return;
  // Already out of the table, the stream is stale for other exports before its memory goes.
  ExportBarrierVoid(u"IMemoryStream_Close", [&] { delete AsStream(s); });
}
