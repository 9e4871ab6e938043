// LEventObject: one event, manual- or auto-reset. Copies share the same event (like a duplicated
// handle), so a thread waiting on a copy is unharmed when the object it copied is destroyed while
// it waits: the event lives until its last copy is gone.
#pragma once

#include <cstdint>
#include <memory>

class LEventObject {
 public:
  // Waits without a time limit.
  static constexpr uint32_t INFINITE = 0xFFFFFFFFu;

  // A manual-reset event stays set until Reset and releases every waiter; an auto-reset event
  // releases one waiter and resets itself.
  explicit LEventObject(bool manualReset = true, bool initiallySet = false);
  LEventObject(const LEventObject&) = default;
  LEventObject& operator=(const LEventObject&) = default;
  ~LEventObject() = default;

  // True when the event was set within the time. A time-out is logged at level 1 and gives false.
  bool Wait(uint32_t milliseconds);
  void Set();
  void Reset();

 private:
  struct State;
  std::shared_ptr<State> state_;
};
