// The files of the export folder the monitor refuses, handed to whoever shows them (the upload
// list that started the monitor).
#include "MonitorSink.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"

namespace {

LMonitorSink<LMonitorDev::RefusalSink>& RefusalSinkSlot() {
  static LMonitorSink<LMonitorDev::RefusalSink> sink;
  return sink;
}

}  // namespace

void LMonitorDev::SetRefusalSink(const void* owner, RefusalSink sink) { RefusalSinkSlot().Set(owner, std::move(sink)); }

void LMonitorDev::ClearRefusalSink(const void* owner) { RefusalSinkSlot().Clear(owner); }

void LMonitorDev::RefuseDamagedArchive(const char16_t* tag, const WideString& archive, const WideString& folderName) {
  Log(2, tag, u"the archive is damaged; it is not extracted again until it changes: " + archive);
  try {
    RefusalSinkSlot().Tell(LRefusedDeviceFile{archive, folderName});
  }
  LOG_CATCH_ALL(u"LMonitorDev::RefuseDamagedArchive")
}
