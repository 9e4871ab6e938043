// The objects handed to code outside the library as opaque handles, while they live. A caller
// outside may keep a handle after the object is gone (closed twice, used after closing, a node
// whose tree part was deleted): each export looks its handle up here first and gives such a handle
// its neutral result instead of touching freed memory. Safe from any thread.
#pragma once

#include <mutex>
#include <unordered_set>

class LLiveHandles {
 public:
  void Add(const void* object);
  // True when object was live; only one of several callers removing the same object gets true, so
  // only that one destroys it.
  bool Remove(const void* object);
  bool Contains(const void* object) const;

 private:
  mutable std::mutex lock_;
  std::unordered_set<const void*> live_;
};
