// The analysed-job slot: written by the folder analysis on the upload thread, taken and used by the
// upload-list controller on the window thread. The lock keeps a run that replaces the job from
// deleting it while the controller works on it.
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadThread.h"

LUpQueueData* LUploadThread::TakeAnalysisJob() {
  std::lock_guard<std::mutex> guard(analysisJobLock_);
  LUpQueueData* job = analysisJob_;
  analysisJob_ = nullptr;
  return job;
}

LUpQueueData* LUploadThread::SetAnalysisJob(LUpQueueData* job) {
  std::lock_guard<std::mutex> guard(analysisJobLock_);
  LUpQueueData* previous = analysisJob_;
  analysisJob_ = job;
  return previous;
}

bool LUploadThread::UseAnalysisJob(const std::function<void(LUpQueueData& job)>& work) {
  std::lock_guard<std::mutex> guard(analysisJobLock_);
  if (!analysisJob_) return false;
  work(*analysisJob_);
  return true;
}
