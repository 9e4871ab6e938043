#include "Strandel/IntakeCompression.h"

#include <algorithm>

#include "DicomNet/AfterAnswer.h"
#include "DicomSet/DataSetHandle.h"
#include "Strandel/TransferCopy.h"
#include "SysUtils/AtomicFile.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/MappedFileStream.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/NewFile.h"
#include "SysUtils/ParallelItems.h"
#include "SysUtils/Paths.h"

namespace {

constexpr char16_t kIntakeCompressionTag[] = u"LIntakeCompression";
// Stored objects below this size are read into memory for their compression, larger ones mapped.
// Each mapping (and each range of it given back) costs the process page-table work that holds up
// its other threads, the connections among them, at every object: for the small slices a device
// sends by the hundred a copy in memory costs far less, and the few the pool holds at once stay
// small beside the objects that need the mapping.
constexpr uint64_t kMappedObjectBytes = 8u << 20;

// The stored object at path as its compression reads it. Throws when it cannot be read.
std::unique_ptr<LStream> OpenStored(const WideString& path) {
  {
    LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
    if (file.GetSize() < kMappedObjectBytes) {
      auto memory = std::make_unique<LMemoryStream>(kObjectStreamGrowth);
      memory->LoadFromStream(file);
      return memory;
    }
  }
  return std::make_unique<LMappedFileStream>(path);
}

}  // namespace

// Holds the lock of one path for its life; the path's entry lives while a thread holds or awaits it.
class LIntakeCompression::HeldPath {
 public:
  HeldPath(LIntakeCompression& owner, const WideString& path) : owner_(owner) {
    {
      std::lock_guard<std::mutex> guard(owner_.lock_);
      entry_ = owner_.pathLocks_.try_emplace(path).first;
      ++entry_->second.users;
    }
    entry_->second.lock.lock();
  }
  ~HeldPath() {
    entry_->second.lock.unlock();
    std::lock_guard<std::mutex> guard(owner_.lock_);
    if (--entry_->second.users == 0) owner_.pathLocks_.erase(entry_);
  }
  HeldPath(const HeldPath&) = delete;
  HeldPath& operator=(const HeldPath&) = delete;

 private:
  LIntakeCompression& owner_;
  std::map<WideString, PathLock>::iterator entry_;
};

size_t IntakeCompressionThreads() { return std::clamp<size_t>(UsableProcessors() / 2, 1, 4); }

bool CompressObject(dicom::DataSetHandle& set, const ObjectCompression& plan, const char16_t* tag) {
  if (set.Compress(plan.quality, plan.jpeg2000)) return true;
  Log(2, tag, u"Compression failure, DicomImage:" + WideString(plan.instance));
  return false;
}

// Below the connection threads: a device waiting for its answers goes first.
LIntakeCompression::LIntakeCompression(size_t threads, size_t queueLength, CompressionHold hold)
    : hold_(hold), pool_(threads, queueLength, LBoundedWorkerPool::Priority::kBackground) {}

LIntakeCompression::~LIntakeCompression() { Drain(); }

void LIntakeCompression::Drain() {
  std::vector<Job> held;
  {
    std::lock_guard<std::mutex> guard(lock_);
    draining_ = true;
    for (auto& [association, jobs] : held_) held.insert(held.end(), jobs.jobs.begin(), jobs.jobs.end());
    held_.clear();
  }
  Start(std::move(held), false);
  pool_.Drain();
}

bool LIntakeCompression::Pending(const WideString& study) const {
  std::lock_guard<std::mutex> guard(lock_);
  return studies_.count(study) != 0;
}

void LIntakeCompression::Place(LAtomicFile& file, const WideString& path, const WideString& study,
                               const ObjectCompression& plan, const WideString& transferPath,
                               const std::string& association) {
  Place([&file] { file.Commit(); }, file.Stream().GetSize(), path, study, plan, transferPath, association);
}

void LIntakeCompression::Place(LNewFile& file, const WideString& path, const WideString& study,
                               const ObjectCompression& plan, const WideString& transferPath,
                               const std::string& association) {
  Place([&file] { file.Commit(); }, file.Stream().GetSize(), path, study, plan, transferPath, association);
}

void LIntakeCompression::Place(const std::function<void()>& commit, uint64_t bytes, const WideString& path,
                               const WideString& study, const ObjectCompression& plan, const WideString& transferPath,
                               const std::string& association) {
  Job job{path, study, transferPath, plan};
  std::vector<Job> ready;
  {
    // The new copy and its number change together: a job compares them under the path's lock too.
    const HeldPath held(*this, path);
    commit();
    std::lock_guard<std::mutex> guard(lock_);
    const auto known = paths_.find(path);
    if (plan.Needed()) {
      PathState& state = known == paths_.end() ? paths_[path] : known->second;
      job.copy = ++state.copy;
      ++state.jobs;
      ++studies_[study];
    } else if (known != paths_.end()) {
      ++known->second.copy;
    }
    if (!plan.Needed()) return;
    if (association.empty() || draining_ || bytes >= hold_.largeObject) {
      ready.push_back(job);
    } else {
      // Counted above, the study waits for the held compression all the same.
      HeldJobs& sent = held_[association];
      const auto now = std::chrono::steady_clock::now();
      if (sent.jobs.empty()) sent.since = now;
      sent.jobs.push_back(job);
      sent.bytes += bytes;
      if (sent.jobs.size() >= hold_.objects || sent.bytes >= hold_.bytes || now - sent.since >= hold_.age) {
        ready.swap(sent.jobs);
        held_.erase(association);
      }
    }
  }
  if (ready.empty()) return;
  // Waking a compression thread is left until the device has its answer.
  dicomnet::AfterAnswer([this, ready = std::move(ready)]() mutable { Start(std::move(ready), true); });
}

void LIntakeCompression::End(const std::string& association) {
  std::vector<Job> ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto held = held_.find(association);
    if (held == held_.end()) return;
    ready.swap(held->second.jobs);
    held_.erase(held);
  }
  Start(std::move(ready), false);
}

void LIntakeCompression::StartOverdue() {
  std::vector<Job> ready;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = held_.begin(); it != held_.end();) {
      if (now - it->second.since < hold_.age) {
        ++it;
        continue;
      }
      ready.insert(ready.end(), it->second.jobs.begin(), it->second.jobs.end());
      it = held_.erase(it);
    }
  }
  if (!ready.empty()) Start(std::move(ready), false);
}

void LIntakeCompression::Start(std::vector<Job> jobs, bool wait) {
  // A device whose compressions fall behind by a full queue waits for a place before its batch
  // goes in whole: the batch is bounded by the hold already.
  for (size_t i = 0; i < jobs.size(); ++i) {
    auto item = [this, job = jobs[i]] { Run(job); };
    if (!(wait && i == 0 ? pool_.Submit(item) : pool_.Post(item))) Run(jobs[i]);
  }
}

void LIntakeCompression::Run(const Job& job) {
  try {
    // A repeat of an uploaded object is deleted by the list once it is listed: nothing to do.
    if (!FileExists(job.path)) {
      if (!job.transferPath.empty()) ClearTransferCopyPending(job.transferPath);
      Finished(job);
      return;
    }
    // A large object is mapped, not read into memory: the compression copies out the native frames
    // one by one and gives each one's pages back, so it never sits whole in memory beside its
    // fragments. Every new copy of the object takes the name by a rename, never by a rewrite in
    // place: the mapped file stays whole.
    const std::unique_ptr<LStream> storedStream = OpenStored(job.path);
    LStream& stored = *storedStream;
    bool current = true;
    bool compressed = false;
    // The compressed copy as it took its place, for the forwarder's copy.
    std::unique_ptr<LFileStream> placed;
    {
      dicom::DataSetHandle set(&stored);
      if (set.GetErrorText().empty() && CompressObject(set, job.plan, kIntakeCompressionTag)) {
        // Written straight into its file: a copy in memory beside the set, which holds the stored
        // object and its fragments already, would hold a large object's compressed form twice.
        LAtomicFile file(job.path, false);
        set.SaveToStream(&file.Stream());
        // The object was acknowledged: its compressed form is on the device before it takes its place.
        file.Flush();
        BeforeReplace(job.path);
        current = ReplaceIfCurrent(file, job, job.transferPath.empty() ? nullptr : &placed);
        compressed = true;
      }
    }
    // A newer copy at the path gives the forwarder its own.
    if (current && !job.transferPath.empty()) {
      if (compressed && placed)
        SaveTransferCopy(*placed, job.transferPath);
      else if (!compressed)
        SaveTransferCopy(stored, job.transferPath);
      // A copy that could not be written keeps its mark: the next run writes it.
      if (FileExists(job.transferPath)) ClearTransferCopyPending(job.transferPath);
    }
  }
  LOG_CATCH_ALL(kIntakeCompressionTag)
  Finished(job);
}

bool LIntakeCompression::ReplaceIfCurrent(LAtomicFile& file, const Job& job, std::unique_ptr<LFileStream>* placed) {
  const HeldPath held(*this, job.path);
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto known = paths_.find(job.path);
    if (known == paths_.end() || known->second.copy != job.copy) return false;
  }
  // Nor does a compressed copy bring back an object the list deleted meanwhile, nor replace a new
  // copy still being written in place (whose number changes only once it is whole).
  if (!FileExists(job.path) || LNewFile::IsUnfinished(job.path)) return false;
  BeforeRename(job.path);
  file.Commit();
  // Opened before a newer copy can take the name: the stream reads this copy whatever comes after.
  if (placed) *placed = std::make_unique<LFileStream>(job.path, CFile::modeRead | CFile::shareDenyNone);
  return true;
}

bool LIntakeCompression::Remove(const WideString& path, const std::function<bool()>& remove) {
  // A running compression compares its copy's number under the path's lock before it renames.
  const HeldPath held(*this, path);
  {
    std::lock_guard<std::mutex> guard(lock_);
    const auto known = paths_.find(path);
    if (known != paths_.end()) ++known->second.copy;
  }
  return remove();
}

void LIntakeCompression::Finished(const Job& job) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto path = paths_.find(job.path);
  if (path != paths_.end() && --path->second.jobs == 0) paths_.erase(path);
  const auto study = studies_.find(job.study);
  if (study != studies_.end() && --study->second == 0) studies_.erase(study);
}
