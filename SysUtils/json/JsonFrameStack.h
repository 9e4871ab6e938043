// The stack of open arrays and objects that the parser and the printers walk a tree with instead
// of recursing: the setters put no limit on depth, and a chain of a hundred thousand levels must
// neither exhaust the thread's stack (a host thread may have 64 KB) nor fail to load once saved.
// Grown with realloc, like the printed text; a full memory is a failed push, never a throw.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <type_traits>

template <class Frame>
class JsonFrameStack {
  static_assert(std::is_trivially_copyable_v<Frame>, "frames are moved by realloc");

 public:
  JsonFrameStack() = default;
  ~JsonFrameStack() { std::free(data_); }
  JsonFrameStack(const JsonFrameStack&) = delete;
  JsonFrameStack& operator=(const JsonFrameStack&) = delete;

  bool Push(const Frame& frame) {
    if (size_ == capacity_) {
      const size_t capacity = capacity_ ? capacity_ * 2 : 64;
      auto* grown = static_cast<Frame*>(std::realloc(data_, capacity * sizeof(Frame)));
      if (!grown) return false;
      data_ = grown;
      capacity_ = capacity;
    }
    data_[size_++] = frame;
    return true;
  }
  // The innermost frame; it moves when a push grows the stack.
  Frame& Top() { return data_[size_ - 1]; }
  void Pop() { --size_; }
  bool Empty() const { return size_ == 0; }

 private:
  Frame* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
