#include <chrono>
#include <set>

#include "Strandel/Commands.h"
#include "Strandel/UpQueueData.h"
#include "Strandel/UploadQueue.h"
#include "SysUtils/Log.h"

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

// The process's queue is only reached (and so only started) when the job may be in it: uploading,
// or waiting with a start the queue has not taken yet.
bool LUpQueueData::Merge(LUpQueueData* other) {
  const int32_t now = state.load();
  return Merge(other, now == kUploading || now == kWaiting ? GetUploadQueue() : nullptr);
}

// The workers must not be handed lists that change under them. What counts is whether the queue
// still refers to this job (its current job, or a command waiting for it), not whether it is busy:
// busy with another job, it leaves this one alone, and waiting for it to go idle could take
// forever. The pause goes behind whatever the queue still holds for the job, so once the queue has
// taken it and names the job no more, the job is the merge's. A queue that never gets there (its
// thread stuck) gets mergeWait; the merge is then refused rather than made under the workers.
bool LUpQueueData::Merge(LUpQueueData* other, LUploadQueue* queue, std::chrono::milliseconds mergeWait) {
  if (!other || other == this) return false;
  LoadLists();
  other->LoadLists();
  if (queue && queue->RefersTo(this)) {
    queue->PostCommand(cmd::kPauseJob, nullptr);
    if (!queue->WaitUntilReleased(this, mergeWait)) {
      Log(2, u"LUpQueueData::Merge", u"The upload queue did not let go of the job; nothing merged: " + StudyInstanceUID);
      return false;
    }
  }
  // Files go by their own names: the SOP Instance UIDs of a reloaded record do not say where their
  // files are in its list (they are kept in UID order), so a file taken through a UID could be one
  // this job lists already, and the UID's own file would be lost. A file this job knows only from
  // its _temp.txt is taken here and not listed again when the next Save merges that file.
  bool added = false;
  std::set<WideString> listed = ListedFiles();
  // The stored marks go with their files, so that a merged file the other record stored is not
  // stored again.
  FilesStored.resize(Files.size(), 0);
  FilesRegistered.resize(Files.size(), 0);
  for (size_t at = 0; at < other->Files.size(); ++at) {
    if (!listed.insert(other->Files[at]).second) continue;
    Files.push_back(other->Files[at]);
    FileSizes.push_back(at < other->FileSizes.size() ? other->FileSizes[at] : 0);
    FilesUpState.push_back(at < other->FilesUpState.size() ? other->FilesUpState[at] : 0);
    FilesStored.push_back(at < other->FilesStored.size() ? other->FilesStored[at] : 0);
    FilesRegistered.push_back(at < other->FilesRegistered.size() ? other->FilesRegistered[at] : 0);
    added = true;
  }
  for (const auto& [uid, arrival] : other->SopUIDs)
    if (SopUIDs.emplace(uid, static_cast<int32_t>(SopUIDs.size())).second) added = true;
  if (!added) return false;
  DataSize = 0;
  for (int32_t size : FileSizes) DataSize += static_cast<uint64_t>(size > 0 ? size : 0);
  AttachFiles.insert(AttachFiles.end(), other->AttachFiles.begin(), other->AttachFiles.end());
  for (auto& list : WorkerFiles) list.clear();
  FileSize = static_cast<int32_t>(SopUIDs.size());
  // CT images that join a study of another modality make it a CT study.
  TakeObjectModality(other->Modality, other->SeriesUID);
  TakeNewObjects();
  return true;
}

void LUpQueueData::TakeNewObjects() {
  LoadLists();
  // A registered CT study stays registered: its new objects only need uploading. The objects of a
  // CR study are registered one by one, so the late ones still need their start registration
  // (which leaves out the ones already registered). New objects make the job unfinished either way.
  if (Modality == u"CR") Start = false;
  // The new objects need a registration of their own, unless the study is a CT one, which is
  // registered once as a whole.
  if (Modality != u"CT") RegistrationSent = false;
  Finish = false;
  ResumeFromStored(*this);
  RemainSize = 0;
  RunDoneSize = 0;
  SpeedSize = 0;
}
