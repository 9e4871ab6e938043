// Test helper: polls a condition until it holds or the deadline passes, so that tests wait for a
// state instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <thread>

// True once pred() holds; false when it still does not after ms milliseconds.
template <class Pred>
bool WaitUntil(Pred pred, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
