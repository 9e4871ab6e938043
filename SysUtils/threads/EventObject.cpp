#include "SysUtils/EventObject.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "SysUtils/Log.h"

struct LEventObject::State {
  std::mutex mutex;
  std::condition_variable changed;
  bool manualReset = true;
  bool set = false;
};

LEventObject::LEventObject(bool manualReset, bool initiallySet) : state_(std::make_shared<State>()) {
  state_->manualReset = manualReset;
  state_->set = initiallySet;
}

bool LEventObject::Wait(uint32_t milliseconds) {
  // Hold our own reference: the object may be destroyed by another thread once the event is set.
  const std::shared_ptr<State> state = state_;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto isSet = [&] { return state->set; };
    bool signalled = true;
    if (milliseconds == INFINITE)
      state->changed.wait(lock, isSet);
    else
      signalled = state->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSet);
    if (signalled) {
      if (!state->manualReset) state->set = false;
      return true;
    }
  }
  WideString text;
  text.Format("Wait timeout!milliseconds:%d", static_cast<int32_t>(milliseconds));
  Log(1, u"LEventObject::Wait", text);
  return false;
}

void LEventObject::Set() {
  const std::shared_ptr<State> state = state_;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->set = true;
  // Notifying under the lock keeps a waiter from missing the change between its test and its sleep.
  if (state->manualReset)
    state->changed.notify_all();
  else
    state->changed.notify_one();
}

void LEventObject::Reset() {
  const std::shared_ptr<State> state = state_;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->set = false;
}
