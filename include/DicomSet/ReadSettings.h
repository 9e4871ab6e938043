// Process settings of reading stored objects: limits that keep hostile input from taking the
// machine's memory. The configuration layer may change them at any time; readers take the value
// current when they start.
#pragma once

#include <atomic>
#include <cstdint>

class LDicomReadSettings {
 public:
  // The inflated body of a deflated object may not grow beyond this (a few megabytes of deflate
  // stream can claim gigabytes).
  static constexpr uint64_t kDefaultMaxInflatedSize = uint64_t{2} << 30;

  static LDicomReadSettings& Instance();

  uint64_t MaxInflatedSize() const { return maxInflatedSize_.load(std::memory_order_relaxed); }
  void SetMaxInflatedSize(uint64_t bytes) { maxInflatedSize_.store(bytes, std::memory_order_relaxed); }

  // Back to the built-in values (for tests and a configuration reload).
  void Reset() { SetMaxInflatedSize(kDefaultMaxInflatedSize); }

 private:
  LDicomReadSettings() = default;

  std::atomic<uint64_t> maxInflatedSize_{kDefaultMaxInflatedSize};
};
