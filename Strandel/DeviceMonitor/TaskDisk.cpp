// Whether the watcher can write its tasks: the task folder's disk has room for one more task file.
// The monitor's tick looks; a change is logged and handed to whoever shows it (the upload list
// that started the monitor), so that the clinic sees while device files cannot be taken in.
#include <sys/statvfs.h>

#include "MonitorSink.h"
#include "Strandel/MonitorDev.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

LMonitorSink<LMonitorDev::TaskDiskSink>& TaskDiskSinkSlot() {
  static LMonitorSink<LMonitorDev::TaskDiskSink> sink;
  return sink;
}

// No block, or no file entry, left for this user. A file system that counts no file entries
// (f_files 0) has no limit of them.
bool DiskFull(const WideString& folder) {
  struct statvfs disk {};
  if (::statvfs(ToOsPath(folder).c_str(), &disk) != 0) return false;
  return disk.f_bavail == 0 || (disk.f_files != 0 && disk.f_favail == 0);
}

void Tell(bool full) {
  try {
    TaskDiskSinkSlot().Tell(full);
  }
  LOG_CATCH_ALL(u"LMonitorDev::LookAtTaskDisk")
}

}  // namespace

void LMonitorDev::SetTaskDiskSink(const void* owner, TaskDiskSink sink) { TaskDiskSinkSlot().Set(owner, std::move(sink)); }

void LMonitorDev::ClearTaskDiskSink(const void* owner) { TaskDiskSinkSlot().Clear(owner); }

void LMonitorDev::LookAtTaskDisk() {
  const WideString folder = Settings().taskFolder;
  const bool full = DiskFull(folder);
  if (taskDiskFull_.exchange(full) == full) return;
  if (full)
    Log(2, u"LMonitorDev::LookAtTaskDisk", u"the task folder's disk is full: device files get no task until it is freed, "
                                           u"then the watcher takes in what changed meanwhile: " + folder);
  else
    Log(1, u"LMonitorDev::LookAtTaskDisk", u"the task folder's disk takes tasks again: " + folder);
  Tell(full);
}

void LMonitorDev::EndTaskDiskNotice() {
  if (taskDiskFull_.exchange(false)) Tell(false);
}
