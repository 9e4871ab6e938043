// The files of the export folder the monitor refuses, handed to whoever shows them (the upload
// list that started the monitor).
#include <mutex>

#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"

namespace {

struct Sink {
  std::mutex lock;  // held while the sink runs: a clear waits for it
  const void* owner = nullptr;
  LMonitorDev::RefusalSink call;
};

Sink& RefusalSinkSlot() {
  static Sink sink;
  return sink;
}

}  // namespace

void LMonitorDev::SetRefusalSink(const void* owner, RefusalSink sink) {
  Sink& slot = RefusalSinkSlot();
  const std::lock_guard<std::mutex> hold(slot.lock);
  slot.owner = owner;
  slot.call = std::move(sink);
}

void LMonitorDev::ClearRefusalSink(const void* owner) {
  Sink& slot = RefusalSinkSlot();
  const std::lock_guard<std::mutex> hold(slot.lock);
  if (slot.owner != owner) return;
  slot.owner = nullptr;
  slot.call = nullptr;
}

void LMonitorDev::RefuseDamagedArchive(const char16_t* tag, const WideString& archive, const WideString& folderName) {
  Log(2, tag, u"the archive is damaged; it is not extracted again until it changes: " + archive);
  Sink& slot = RefusalSinkSlot();
  const std::lock_guard<std::mutex> hold(slot.lock);
  if (!slot.call) return;
  try {
    slot.call({archive, folderName});
  }
  LOG_CATCH_ALL(u"LMonitorDev::RefuseDamagedArchive")
}
