#include "SysUtils/ProcessThread.h"

#include <exception>

#include "SysUtils/Log.h"

LProcessThread::LProcessThread(Callback callback, int32_t* pending, LEventObject* doneEvent, LCriticalSection* lock,
                               int32_t firstArgument, int32_t secondArgument)
    : callback_(callback),
      pending_(pending),
      doneEvent_(doneEvent),
      lock_(lock),
      firstArgument_(firstArgument),
      secondArgument_(secondArgument) {}

void LProcessThread::Execute() {
  if (callback_) {
    try {
      callback_(&document_, &values_, firstArgument_, secondArgument_);
    } catch (const std::exception& e) {
      LogException(e, "ThreadsManager", __LINE__);
    } catch (...) {
      Log(2, u"LConcurrentThread::Execute", u"An unknown exception error!");
    }
  }
  if (!pending_ || !lock_) return;
  // The waiter may destroy the counter, the lock and the event as soon as the event is set, so
  // the event is set through a copy of it (copies share one event) after the lock is left: no
  // shared object is touched once the waiter can wake.
  bool last = false;
  LEventObject done;
  lock_->Enter();
  --*pending_;
  if (*pending_ <= 0 && doneEvent_) {
    last = true;
    done = *doneEvent_;
  }
  lock_->Leave();
  if (last) done.Set();
}
