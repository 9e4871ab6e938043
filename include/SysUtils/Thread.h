// LThread: base of every worker thread. A thread object is created suspended, runs its body once
// after Start, and then owns itself: when Execute returns (or throws) the thread sets its finished
// event, tells its observer and deletes the object. Thread objects therefore live on the heap, and
// an owner never deletes one it has started; it asks it to stop (Terminate) and forgets the pointer.
//
// The owner's calls (Start, Suspend, Terminate, SignalStop, WaitFor, IsTerminated) are made while
// the thread is known to be alive, typically while the body is still looping until terminated.
// They are written so that the thread may end and delete the object as soon as the call has done
// its work (a Terminate that lets the body return, or a WaitFor that is waiting), but not before
// the call was made. Owners that cannot know whether the body is still running learn of its end
// through OnThreadFinished instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

#include "SysUtils/EventObject.h"

class LThread;

// Told on the thread itself when a body ends. Both operations do nothing by default.
class LThreadNotifyEvent {
 public:
  virtual ~LThreadNotifyEvent() = default;
  // The body of the thread has returned, normally or by an exception; the object is deleted as
  // soon as this call returns.
  virtual void OnThreadFinished(LThread* thread) {}
  // The body ended with a standard exception; called before OnThreadFinished.
  virtual void OnThreadException(const std::exception& e) {}
};

class LThread {
 public:
  // Creates the thread suspended: it does not run until Start. Throws std::runtime_error
  // "CreateThread() failed with error (code)message" when the system refuses a thread.
  LThread();
  LThread(const LThread&) = delete;
  LThread& operator=(const LThread&) = delete;
  // Called by the thread itself after the body. An owner may delete only an object whose thread
  // has never begun its body (never started, or suspended before it ran).
  virtual ~LThread();

  // The class's own name, used in log texts.
  virtual const char* ClassName() const = 0;
  // The body, run once on the thread. Returns when the work is done or IsTerminated() is true.
  virtual void Execute() = 0;

  // Lets the thread run. True at once when already started.
  bool Start();
  // A Linux thread cannot be stopped from outside while it runs, so this succeeds only while the
  // body has not begun; otherwise it logs the failure and returns false.
  bool Suspend();
  // Sets the terminated flag, then the stop event. Does not wait.
  void Terminate();
  // Sets the stop event only.
  void SignalStop();
  // Waits without time limit until the body has ended. The object is gone once this returns.
  void WaitFor();
  // The event set once the body has ended. Taken while the object is alive, it can still be waited
  // on after a Terminate let the thread end and delete the object (which WaitFor then could not).
  LEventObject FinishedEvent() const { return finishedEvent_; }
  bool IsTerminated() const { return terminated_.load(std::memory_order_acquire); }
  // Must be called before Start: the thread reads the observer once, when it begins to run.
  void SetNotify(LThreadNotifyEvent* notify) { notify_.store(notify, std::memory_order_release); }

 protected:
  // Waits the time-scaled span (STRANDEL_TIME_SCALE) in short sleeps rather than on the stop event,
  // whose time-outs are logged; false, at once, when the thread is asked to stop.
  bool Pause(int64_t milliseconds);
  // Set by Terminate and SignalStop: the wake-up for bodies that wait instead of sleeping.
  LEventObject& StopEvent() { return stopEvent_; }
  // The identifier of this object's thread (for code that must know whether it runs on it).
  std::thread::id ThreadId() const { return threadId_; }

 private:
  struct Gate;
  static void ThreadProc(LThread* self);

  std::atomic<LThreadNotifyEvent*> notify_{nullptr};
  std::shared_ptr<Gate> gate_;  // holds the thread before Start; shared with the thread
  LEventObject finishedEvent_;  // set after the body; copies let waiters outlive the object
  LEventObject stopEvent_;
  std::thread::id threadId_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminated_{false};
};
