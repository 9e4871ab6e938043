#include "SysUtils/ThreadsManager.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "SysUtils/Log.h"

namespace {

std::atomic<int32_t> idleLimitMs{LThreadsManager::kDefaultIdleLimitMs};

}  // namespace

void LThreadsManager::SetIdleLimit(int32_t ms) { idleLimitMs.store(ms < 1 ? kDefaultIdleLimitMs : ms); }

int32_t LThreadsManager::IdleLimit() { return idleLimitMs.load(); }

bool LThreadsManager::Retire(LThreadObject* thread) {
  LCriticalSectionHold hold(lock_);
  // Items are assigned under this lock: a thread seen idle here gets none afterwards.
  if (thread->IsBusy()) return false;
  auto it = std::find_if(pool_.begin(), pool_.end(), [&](const auto& entry) { return entry.second == thread; });
  if (it == pool_.end()) return false;
  pool_.erase(it);
  poolSize_ = static_cast<int32_t>(pool_.size());
  for (int32_t i = 0; i < poolSize_; ++i) pool_[static_cast<size_t>(i)].second->SetIndex(i);
  return true;
}

int32_t LThreadsManager::PoolSize() {
  LCriticalSectionHold hold(lock_);
  return poolSize_;
}

LThreadsManager& LThreadsManager::Instance() {
  // Never destroyed: pool threads outlive every static destructor.
  static LThreadsManager* const instance = new LThreadsManager;
  return *instance;
}

LThreadObject* LThreadsManager::Execute(LExecuteObject* item) {
  std::unique_ptr<LExecuteObject> owned(item);
  // Taken now: once assigned, the item may run and be deleted at any moment.
  const WideString name(item ? item->ClassName() : "");
  int32_t poolSize;
  LThreadObject* thread;
  {
    LCriticalSectionHold hold(lock_);
    for (auto& entry : pool_) {
      if (!entry.second->IsBusy()) {
        entry.first = item;
        entry.second->Assign(owned.release());
        return entry.second;
      }
    }
    pool_.reserve(pool_.size() + 1);  // the append below cannot fail once the thread exists
    thread = new LThreadObject(static_cast<int32_t>(pool_.size()));
    thread->Assign(owned.release());
    pool_.emplace_back(item, thread);
    poolSize_ = static_cast<int32_t>(pool_.size());
    poolSize = poolSize_;
  }
  LogFunc(1, 0, u"ThreadsManager", WideString().Format("ThreadSize:%u name:%s", static_cast<uint32_t>(poolSize), name));
  return thread;
}
