// LThreadsManager: the process-wide pool of work-item threads. Each item runs on the first idle
// pool thread; when every thread is busy a new one is added. A thread that stays idle for the
// idle limit ends and leaves the pool, so a burst of work (one item per TCP connection, for
// instance) does not hold its threads and their memory for the rest of the process.
#pragma once

#include <cstdint>
#include <utility>

#include "SysUtils/CriticalSection.h"
#include "SysUtils/ExecuteObject.h"
#include "SysUtils/ThreadObject.h"
#include "SysUtils/Vector.h"

class LThreadsManager {
 public:
  // The manager, created on first use (safe when several threads ask at once); never destroyed,
  // like its threads.
  static LThreadsManager& Instance();

  LThreadsManager(const LThreadsManager&) = delete;
  LThreadsManager& operator=(const LThreadsManager&) = delete;

  // Runs the item on a pool thread and returns that thread. The pool owns the item from here on
  // and deletes it after it ran. Throws when a needed thread cannot be created (the item is then
  // deleted).
  LThreadObject* Execute(LExecuteObject* item);
  // Called by an idle pool thread whose idle limit passed: true when it left the pool (it must
  // then end), false when an item was assigned to it meanwhile.
  bool Retire(LThreadObject* thread);
  // Pool threads in all.
  int32_t PoolSize();

  // How long a pool thread waits for an item before it ends (milliseconds; values below 1: the
  // default). Read by each thread whenever it starts waiting.
  static constexpr int32_t kDefaultIdleLimitMs = 20000;
  static void SetIdleLimit(int32_t ms);
  static int32_t IdleLimit();

 private:
  LThreadsManager() = default;
  ~LThreadsManager() = default;

  int32_t poolSize_ = 0;
  // One pair per pool thread: the item most recently assigned to it (for identification only: it
  // may already be deleted) and the thread.
  LVector<std::pair<LExecuteObject*, LThreadObject*>> pool_;
  LCriticalSection lock_;
};
