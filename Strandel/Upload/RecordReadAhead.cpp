#include "Upload/RecordReadAhead.h"

#include <algorithm>
#include <exception>

#include "Strandel/UpQueueData.h"
#include "SysUtils/Log.h"

namespace {

constexpr size_t kNotReadAhead = static_cast<size_t>(-1);
// A reader is worth its thread for so many studies: a short list is read by the pass alone.
constexpr size_t kStudiesPerReader = 16;

}  // namespace

LRecordReadAhead::LRecordReadAhead(std::vector<Entry> entries, ReadRecord read, size_t threads)
    : entries_(std::move(entries)), read_(std::move(read)), studyOf_(entries_.size(), kNotReadAhead) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].uid.empty()) continue;
    studyOf_[i] = order_.size();
    order_.push_back(i);
  }
  studies_.resize(order_.size());
  const size_t readers = std::min(threads > 1 ? threads - 1 : 0, order_.size() / kStudiesPerReader);
  for (size_t t = 0; t < readers; ++t) {
    try {
      readers_.emplace_back([this] {
        while (ReadNext()) {
        }
      });
    } catch (const std::exception& e) {
      // The pass and the readers that started read the rest.
      LogException(e, __FILE__, __LINE__);
      break;
    }
  }
}

LRecordReadAhead::~LRecordReadAhead() {
  // The readers stop once every study was taken: none is left waiting.
  next_.store(order_.size());
  for (std::thread& reader : readers_) reader.join();
}

bool LRecordReadAhead::ReadNext() {
  const size_t at = next_.fetch_add(1);
  if (at >= order_.size()) return false;
  Study& study = studies_[at];
  const Entry& entry = entries_[order_[at]];
  try {
    auto job = std::make_unique<LUpQueueData>();
    job->QueueFolder = entry.folder;
    study.read = read_(*job, entry.uid);
    study.job = std::move(job);
    study.attempted = true;
  } catch (...) {
    // Not attempted: left for the pass, which meets whatever this was where it always did.
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    study.done = true;
  }
  ready_.notify_all();
  return true;
}

std::unique_ptr<LUpQueueData> LRecordReadAhead::Take(size_t entry, bool& read) {
  read = false;
  if (entry >= studyOf_.size() || studyOf_[entry] == kNotReadAhead) return nullptr;
  Study& study = studies_[studyOf_[entry]];
  std::unique_lock<std::mutex> guard(lock_);
  while (!study.done) {
    // The study is still being read, or no one took it yet: the pass reads the next ones meanwhile.
    guard.unlock();
    const bool more = ReadNext();
    guard.lock();
    if (!more) ready_.wait(guard, [&study] { return study.done; });
  }
  if (!study.attempted) return nullptr;
  read = study.read;
  return std::move(study.job);
}
