#include <chrono>
#include <thread>

#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"

// The process's queue is only reached (and so only started) when the job is uploading.
bool LUpQueueData::Merge(LUpQueueData* other) {
  return Merge(other, state.load() == kUploading ? GetUploadQueue() : nullptr);
}

// An uploading job is paused first, so that the workers are not handed lists that change under
// them; the job then runs again from the start and skips the files already uploaded.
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
  Start = other->Start;
  Finish = other->Finish;
  DataPos = 0;
  RemainSize = 0;
  RunDoneSize = 0;
  SpeedSize = 0;
  Position = 0;
  Progress = 0;
  return true;
}
