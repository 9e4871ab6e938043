// A finished job of the reload: what its files' upload marks are worth once its record files were
// written by halves. The state file says finished; the data file and the record lines may have
// taken a new object since (the data file is written before the state file, so a kill between
// the two, or a state file that could not be written, leaves a reopened job called finished).
#include <chrono>
#include <filesystem>
#include <vector>

#include "Upload/UploadListReload.h"

#include "Strandel/UpQueueData.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

// The file was last written at or after the time (kept to the second, so a file of the same
// second counts as later); false when either is unknown.
bool WrittenSince(const WideString& file, const LDateTime& time) {
  if (time.IsEmpty()) return false;
  std::error_code error;
  const auto written = std::filesystem::last_write_time(ToOsPath(file), error);
  if (error) return false;
  const auto utc = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::filesystem::file_time_type::clock::to_sys(written));
  return LDateTime(utc).Value() >= time.Value();
}

}  // namespace

// The queue deletes a finished job's files once they are uploaded, and the reload has replayed
// the removals that failed: a listed file that is gone was uploaded, and one that is there was
// not, unless the job's own marks say it was. Only without a data file, whose marks are lost with
// it, does the job list its files on record lines alone: those were all taken by the finish,
// except one written after it. A file there that no mark covers is uploaded: the journal does not
// take back an object that a record lists, so the job is opened again for it.
void LUploadListReload::SettleFinished(LUpQueueData& job, size_t dataListed, bool dataRead) {
  const auto marked = [&job](size_t i) {
    return (i < job.FilesUpState.size() && job.FilesUpState[i]) || (i < job.FilesStored.size() && job.FilesStored[i]);
  };
  std::vector<bool> waiting(job.Files.size(), false);
  bool reopen = false;
  for (size_t i = 0; i < job.Files.size(); ++i) {
    const WideString& file = job.Files[i];
    if (marked(i) || !FileExists(file)) continue;
    const bool marksLost = !dataRead && i >= dataListed;
    if (marksLost && !WrittenSince(file, job.FinishTime)) continue;
    waiting[i] = true;
    reopen = true;
  }
  job.FilesUpState.resize(job.Files.size(), 0);
  for (size_t i = 0; i < job.Files.size(); ++i)
    if (!waiting[i]) job.FilesUpState[i] = 1;
  if (!reopen) return;
  Log(1, u"LUploadThread::LoadUploadList",
      u"A finished job lists objects that were not uploaded, it is uploaded again: " + job.StudyInstanceUID);
  job.TakeNewObjects();
  job.state = LUpQueueData::kWaiting;
  job.Save();
}
