#include "Strandel/IntakeCompression.h"

#include "DicomSet/DataSetHandle.h"
#include "Strandel/TransferCopy.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/NewFile.h"
#include "SysUtils/Paths.h"

namespace {

constexpr char16_t kIntakeCompressionTag[] = u"LIntakeCompression";

}  // namespace

bool AnalysedSet::IsStored() const { return set && (changed || !set->IsModified()); }

AnalysedObject::~AnalysedObject() = default;

bool CompressObject(dicom::DataSetHandle& set, const ObjectCompression& plan, const char16_t* tag) {
  if (set.Compress(plan.quality, plan.jpeg2000)) return true;
  Log(2, tag, u"Compression failure, DicomImage:" + WideString(plan.instance));
  return false;
}

// Below the connection threads: a device waiting for its answers goes first.
LIntakeCompression::LIntakeCompression(size_t threads, size_t queueLength)
    : pool_(threads, queueLength, LBoundedWorkerPool::Priority::kBackground) {}

LIntakeCompression::~LIntakeCompression() { Drain(); }

void LIntakeCompression::Drain() { pool_.Drain(); }

bool LIntakeCompression::Pending(const WideString& study) const {
  std::lock_guard<std::mutex> guard(lock_);
  return studies_.count(study) != 0;
}

void LIntakeCompression::Place(LAtomicFile& file, const WideString& path, const WideString& study,
                               const ObjectCompression& plan, const WideString& transferPath,
                               std::shared_ptr<AnalysedObject> held) {
  Place([&file] { file.Commit(); }, path, study, plan, transferPath, std::move(held));
}

void LIntakeCompression::Place(LNewFile& file, const WideString& path, const WideString& study,
                               const ObjectCompression& plan, const WideString& transferPath,
                               std::shared_ptr<AnalysedObject> held) {
  Place([&file] { file.Commit(); }, path, study, plan, transferPath, std::move(held));
}

void LIntakeCompression::Place(const std::function<void()>& commit, const WideString& path, const WideString& study,
                               const ObjectCompression& plan, const WideString& transferPath,
                               std::shared_ptr<AnalysedObject> held) {
  Job job{path, study, transferPath, plan};
  if (held && held->bytes && held->analysed.IsStored()) {
    job.held = std::move(held);
    // What the kept set costs is the buffer of its bytes (it reads them in place) and about as
    // much again for a changed set's own values.
    job.heldBytes = job.held->bytes->Capacity() * (job.held->analysed.changed ? 2 : 1);
  }
  {
    // The new copy and its number change together: a job compares them under this lock too.
    std::lock_guard<std::mutex> guard(lock_);
    commit();
    const auto known = paths_.find(path);
    if (plan.Needed()) {
      PathState& state = known == paths_.end() ? paths_[path] : known->second;
      job.copy = ++state.copy;
      ++state.jobs;
      ++studies_[study];
      if (job.held && heldBytes_ + job.heldBytes <= kHeldBytes) {
        heldBytes_ += job.heldBytes;
      } else {
        job.held.reset();
        job.heldBytes = 0;
      }
    } else if (known != paths_.end()) {
      ++known->second.copy;
    }
  }
  if (!plan.Needed()) return;
  if (!pool_.Submit([this, job]() mutable { Run(job); })) Run(job);
}

void LIntakeCompression::Run(Job& job) {
  try {
    // A repeat of an uploaded object is deleted by the list once it is listed: nothing to do.
    if (!FileExists(job.path)) {
      if (!job.transferPath.empty()) ClearTransferCopyPending(job.transferPath);
      Finished(job);
      return;
    }
    LMemoryStream stored(kObjectStreamGrowth);
    LMemoryStream compressed(kObjectStreamGrowth);
    bool current = true;
    if (job.held) {
      // The analysed set is the stored object: nothing is read back.
      dicom::DataSetHandle& set = *job.held->analysed.set;
      if (CompressObject(set, job.plan, kIntakeCompressionTag)) set.SaveToStream(&compressed);
    } else {
      stored.LoadFromFile(job.path);
      dicom::DataSetHandle set(&stored);
      if (set.GetErrorText().empty() && CompressObject(set, job.plan, kIntakeCompressionTag)) {
        set.SaveToStream(&compressed);
      }
    }
    if (compressed.GetSize() > 0) {
      LAtomicFile file(job.path, false);
      compressed.SetPosition(0);
      compressed.SaveToStream(file.Stream());
      // The object was acknowledged: its compressed form is on the device before it takes its place.
      file.Flush();
      BeforeReplace(job.path);
      current = ReplaceIfCurrent(file, job);
    }
    // A newer copy at the path gives the forwarder its own.
    if (current && !job.transferPath.empty()) {
      if (compressed.GetSize() == 0 && stored.GetSize() == 0) stored.LoadFromFile(job.path);
      SaveTransferCopy(compressed.GetSize() > 0 ? compressed : stored, job.transferPath);
      // A copy that could not be written keeps its mark: the next run writes it.
      if (FileExists(job.transferPath)) ClearTransferCopyPending(job.transferPath);
    }
  }
  LOG_CATCH_ALL(kIntakeCompressionTag)
  Finished(job);
  job.held.reset();
}

bool LIntakeCompression::ReplaceIfCurrent(LAtomicFile& file, const Job& job) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto known = paths_.find(job.path);
  if (known == paths_.end() || known->second.copy != job.copy) return false;
  // Nor does a compressed copy bring back an object the list deleted meanwhile, nor replace a new
  // copy still being written in place (whose number changes only once it is whole).
  if (!FileExists(job.path) || LNewFile::IsUnfinished(job.path)) return false;
  file.Commit();
  return true;
}

void LIntakeCompression::Finished(const Job& job) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto path = paths_.find(job.path);
  if (path != paths_.end() && --path->second.jobs == 0) paths_.erase(path);
  const auto study = studies_.find(job.study);
  if (study != studies_.end() && --study->second == 0) studies_.erase(study);
  heldBytes_ -= job.heldBytes;
}
