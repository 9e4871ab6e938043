#include <chrono>
#include <thread>

#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"

namespace {

// The job goes on at its first object not yet stored, counting what is stored as done.
void ResumeFromStored(LUpQueueData& job) {
  job.Position = 0;
  job.DataPos = 0;
  bool gap = false;
  for (size_t i = 0; i < job.Files.size(); ++i) {
    const bool stored = i < job.FilesUpState.size() && job.FilesUpState[i];
    if (stored) job.DataPos += static_cast<uint64_t>(i < job.FileSizes.size() && job.FileSizes[i] > 0 ? job.FileSizes[i] : 0);
    if (!stored && !gap) {
      job.Position = static_cast<int32_t>(i);
      gap = true;
    }
  }
  if (!gap && !job.Files.empty()) job.Position = static_cast<int32_t>(job.Files.size()) - 1;
  job.Progress = job.DataSize > 0 ? static_cast<float>(job.DataPos * 100 / job.DataSize) : 0;
}

}  // namespace

// The process's queue is only reached (and so only started) when the job is uploading.
bool LUpQueueData::Merge(LUpQueueData* other) {
  return Merge(other, state.load() == kUploading ? GetUploadQueue() : nullptr);
}

// An uploading job is paused first, so that the workers are not handed lists that change under
// them; the job then goes on from its first object not yet stored.
bool LUpQueueData::Merge(LUpQueueData* other, LUploadQueue* queue) {
  if (!other || other == this) return false;
  if (state.load() == kUploading && queue) {
    queue->PostCommand(116, nullptr);
    while (queue->IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bool added = false;
  for (const auto& [uid, index] : other->SopUIDs) {
    if (SopUIDs.count(uid)) continue;
    if (index >= 0 && static_cast<size_t>(index) < other->Files.size()) {
      const size_t at = static_cast<size_t>(index);
      Files.push_back(other->Files[at]);
      FileSizes.push_back(at < other->FileSizes.size() ? other->FileSizes[at] : 0);
      FilesUpState.push_back(at < other->FilesUpState.size() ? other->FilesUpState[at] : 0);
    }
    const int32_t position = static_cast<int32_t>(SopUIDs.size());
    SopUIDs.emplace(uid, position);
    added = true;
  }
  if (!added) return false;
  DataSize = 0;
  for (int32_t size : FileSizes) DataSize += static_cast<uint64_t>(size > 0 ? size : 0);
  AttachFiles.insert(AttachFiles.end(), other->AttachFiles.begin(), other->AttachFiles.end());
  for (auto& list : WorkerFiles) list.clear();
  FileSize = static_cast<int32_t>(SopUIDs.size());
  // A registered CT study stays registered: its new objects only need uploading. The objects of a
  // CR study are registered one by one, so the late ones still need their start registration
  // (which leaves out the ones already uploaded). New objects make the job unfinished either way.
  if (Modality == u"CR") Start = false;
  // The new objects need a registration of their own, unless the study is a CT one, which is
  // registered once as a whole.
  if (Modality != u"CT") RegistrationSent = false;
  Finish = false;
  ResumeFromStored(*this);
  RemainSize = 0;
  RunDoneSize = 0;
  SpeedSize = 0;
  return true;
}
