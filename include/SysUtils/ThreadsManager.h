// LThreadsManager: the process-wide pool of work-item threads. Each item runs on the first idle
// pool thread; when every thread is busy a new one is added. The pool never shrinks, so a burst of
// work (one item per TCP connection, for instance) costs thread creations only once.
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

 private:
  LThreadsManager() = default;
  ~LThreadsManager() = default;

  int32_t poolSize_ = 0;
  // One pair per pool thread: the item most recently assigned to it (for identification only: it
  // may already be deleted) and the thread.
  LVector<std::pair<LExecuteObject*, LThreadObject*>> pool_;
  LCriticalSection lock_;
};
