#include "SysUtils/ThreadsManager.h"

#include <memory>

#include "SysUtils/Log.h"

namespace {

class Hold {
 public:
  explicit Hold(LCriticalSection& lock) : lock_(lock) { lock_.Enter(); }
  ~Hold() { lock_.Leave(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  LCriticalSection& lock_;
};

}  // namespace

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
    Hold hold(lock_);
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
