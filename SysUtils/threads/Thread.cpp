#include "SysUtils/Thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "SysUtils/Log.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TimeScale.h"

// Holds a new thread until Start lets it run. Shared by the object and its thread, so a thread
// whose object was deleted before it ever ran can still find out that it must simply exit.
struct LThread::Gate {
  enum class State { Held, Open, Abandoned };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::Held;
  bool entered = false;  // the thread has passed the gate and runs (or ran) the body
};

LThread::LThread() : gate_(std::make_shared<Gate>()) {
  try {
    std::thread thread([gate = gate_, self = this] {
      {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->changed.wait(lock, [&] { return gate->state != Gate::State::Held; });
        if (gate->state == Gate::State::Abandoned) return;
        gate->entered = true;
      }
      ThreadProc(self);
    });
    threadId_ = thread.get_id();
    // Self-deleting objects cannot join their own thread; the gate and the finished event are
    // the only ties between the two.
    thread.detach();
  } catch (const std::system_error& e) {
    throw std::runtime_error(AnsiString("CreateThread() failed with error ") + GetLastErrorText(e.code().value()));
  }
}

LThread::~LThread() {
  // Releases a thread that never began its body; on the thread itself this finds it entered.
  std::lock_guard<std::mutex> lock(gate_->mutex);
  if (!gate_->entered) {
    gate_->state = Gate::State::Abandoned;
    gate_->changed.notify_all();
  }
}

bool LThread::Start() {
  if (started_.load(std::memory_order_acquire)) return true;
  finishedEvent_.Reset();
  // Everything is written before the gate opens: once it is open the body may end and delete us.
  started_.store(true, std::memory_order_release);
  terminated_.store(false, std::memory_order_release);
  const std::shared_ptr<Gate> gate = gate_;
  std::lock_guard<std::mutex> lock(gate->mutex);
  gate->state = Gate::State::Open;
  gate->changed.notify_all();
  return true;
}

bool LThread::Suspend() {
  std::lock_guard<std::mutex> lock(gate_->mutex);
  if (!gate_->entered) {
    gate_->state = Gate::State::Held;
    started_.store(false, std::memory_order_release);
    return true;
  }
  Log(2, u"Thread", WideString(AnsiString("SuspendThread() failed with error ") + GetLastErrorText(ENOTSUP)));
  return false;
}

void LThread::Terminate() {
  // Take our own copy of the event first: once the flag is set the body may return and the
  // object be deleted.
  LEventObject stop = stopEvent_;
  terminated_.store(true, std::memory_order_release);
  stop.Set();
}

void LThread::SignalStop() { stopEvent_.Set(); }

void LThread::WaitFor() {
  LEventObject finished = finishedEvent_;
  finished.Wait(LEventObject::INFINITE);
}

void LThread::ThreadProc(LThread* self) {
  // Nothing may leave a thread's entry function; every step below catches on its own.
  try {
    LThreadNotifyEvent* const observer = self->notify_.load(std::memory_order_acquire);
    try {
      self->Execute();
    } catch (const std::exception& e) {
      try {
        Log(2, u"LThread::ThreadProc", WideString(e.what()) + u":" + WideString(self->ClassName()));
        if (observer) observer->OnThreadException(e);
      } catch (...) {
      }
    } catch (...) {
      try {
        Log(2, u"LThread::ThreadProc", WideString(u"An unknown exception error!") + WideString(self->ClassName()));
      } catch (...) {
      }
    }
    self->finishedEvent_.Set();
    if (observer) {
      try {
        observer->OnThreadFinished(self);
      } LOG_CATCH_ALL(u"LThread::ThreadProc")
    }
    delete self;
  } catch (...) {
  }
}

bool LThread::Pause(int64_t milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledMs(milliseconds));
  while (!IsTerminated()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(10)));
  }
  return false;
}
