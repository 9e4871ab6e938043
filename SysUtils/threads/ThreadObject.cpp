#include "SysUtils/ThreadObject.h"

#include <chrono>
#include <exception>

#include "SysUtils/Log.h"
#include "SysUtils/ThreadsManager.h"

LThreadObject::LThreadObject(int32_t index) : index_(index) { Start(); }

void LThreadObject::Assign(LExecuteObject* item) {
  {
    // The worker cannot look at the flags before the last of them is written: a quick item could
    // otherwise finish and clear busy before busy was set, and the thread would stay busy forever.
    std::lock_guard<std::mutex> lock(mutex_);
    item_ = item;
    if (item) item->SetThread(this);
    name_ = WideString(item ? item->ClassName() : "");
    go_.store(true, std::memory_order_release);
    ownsItem_ = true;
    busy_.store(true, std::memory_order_release);
  }
  assigned_.notify_one();
}

void LThreadObject::Execute() {
  while (!IsTerminated()) {
    LExecuteObject* item;
    bool ownsItem;
    WideString name;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto idle = std::chrono::milliseconds(LThreadsManager::IdleLimit());
      if (!assigned_.wait_for(lock, idle, [&] { return go_.load(std::memory_order_acquire); })) {
        lock.unlock();
        // Idle too long: the thread ends unless an item came in the meantime.
        if (LThreadsManager::Instance().Retire(this)) return;
        continue;
      }
      item = item_;
      ownsItem = ownsItem_;
      name = name_;
    }

    if (item) {
      try {
        item->Execute();
      } catch (const std::exception& e) {
        try {
          Log(2, u"LThreadObject::Execute1", WideString(e.what()) + u":" + name);
        } catch (...) {
        }
      } catch (...) {
        try {
          Log(2, u"LThreadObject::Execute1", WideString(u"An unknown exception error!") + name);
        } catch (...) {
        }
      }
    }

    if (ownsItem) {
      try {
        delete item;
      } catch (const std::exception& e) {
        try {
          Log(2, u"LThreadObject::Execute2", WideString(e.what()) + u":" + name);
        } catch (...) {
        }
      } catch (...) {
        try {
          Log(2, u"LThreadObject::Execute2", WideString(u"An unknown exception error!") + name);
        } catch (...) {
        }
      }
    }

    // Busy is cleared last: the manager never sees the thread idle while it still holds an item.
    std::lock_guard<std::mutex> lock(mutex_);
    item_ = nullptr;
    ownsItem_ = false;
    go_.store(false, std::memory_order_release);
    busy_.store(false, std::memory_order_release);
  }
}
