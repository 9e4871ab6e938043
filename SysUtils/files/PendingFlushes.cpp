#include "SysUtils/PendingFlushes.h"

#include <algorithm>

#include "SysUtils/DurableFile.h"
#include "SysUtils/Paths.h"

namespace {

constexpr size_t kFilesPerWake = 8;

}  // namespace

LPendingFlushes::~LPendingFlushes() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LPendingFlushes::Add(const std::string& key, const WideString& path, bool complete) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    Batch& batch = batches_[key];
    const bool added = batch.known.insert(path).second;
    if (added) batch.paths.push_back(path);
    if (!complete) {
      if (added) batch.open.push_back(path);
      return;
    }
    // A complete file added again is a new copy under the same name: it is flushed again.
    queue_.push_back({key, path});
    // Started with the first file: most owners never receive one.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    // Waking the thread costs the adder (a device's connection, between two objects) about what
    // writing a small object does: it is woken once a few files wait. The key's Flush takes the
    // files the thread has not.
    if (queue_.size() < kFilesPerWake) return;
  }
  changed_.notify_all();
}

void LPendingFlushes::Run() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    ++batches_[next.key].flushing;
    guard.unlock();
    int error = 0;
    const bool synced = SyncFileData(next.path, error);
    guard.lock();
    Batch& batch = batches_[next.key];
    if (!synced) batch.error = error;
    --batch.flushing;
    changed_.notify_all();
  }
}

bool LPendingFlushes::Flush(const std::string& key, int& error) {
  Batch batch;
  std::vector<WideString> files;
  int earlier = 0;
  {
    std::unique_lock<std::mutex> guard(lock_);
    // Another flush of the key may hold files this caller wrote (its batch taken whole): the caller
    // may tell its peer they are durable only once that flush is done, and not if it failed.
    for (auto running = flushing_.find(key); running != flushing_.end() && running->second.running;
         running = flushing_.find(key)) {
      ++running->second.waiters;
      changed_.wait(guard, [&] { return !flushing_[key].running; });
      InFlight& before = flushing_[key];
      if (before.error != 0) earlier = before.error;
      if (--before.waiters == 0 && !before.running) flushing_.erase(key);
    }
    if (batches_.find(key) == batches_.end()) {
      if (earlier != 0) error = earlier;
      return earlier == 0;
    }
    // From here on a flush of the key that comes meanwhile waits for this one.
    flushing_[key].running = true;
    // What the thread has not taken yet is flushed here: this key does not wait behind others'.
    const auto mine = std::stable_partition(queue_.begin(), queue_.end(), [&](const Queued& q) { return q.key != key; });
    for (auto it = mine; it != queue_.end(); ++it) files.push_back(std::move(it->path));
    queue_.erase(mine, queue_.end());
    changed_.wait(guard, [&] { return batches_[key].flushing == 0; });
    batch = std::move(batches_[key]);
    batches_.erase(key);
  }
  files.insert(files.end(), batch.open.begin(), batch.open.end());
  bool synced = batch.error == 0;
  if (!synced) error = batch.error;
  for (const WideString& file : files) synced = SyncFileData(file, error) && synced;
  std::set<WideString> folders;
  for (const WideString& path : batch.paths) folders.insert(ExtractFileDir(path));
  for (const WideString& folder : folders) synced = SyncFolder(folder, error) && synced;
  {
    std::lock_guard<std::mutex> guard(lock_);
    InFlight& done = flushing_[key];
    done.running = false;
    done.error = synced ? 0 : error;
    if (done.waiters == 0) flushing_.erase(key);
  }
  changed_.notify_all();
  if (earlier != 0) error = earlier;
  return synced && earlier == 0;
}

std::vector<WideString> LPendingFlushes::Pending(const std::string& key) const {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = batches_.find(key);
  return found == batches_.end() ? std::vector<WideString>() : found->second.paths;
}
