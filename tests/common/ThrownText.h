// Test helper: runs an operation and returns the message of the standard exception it threw
// (empty when nothing was thrown), so expected failure texts can be compared directly.
#pragma once

#include <exception>
#include <string>

template <class F>
std::string ThrownText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}
