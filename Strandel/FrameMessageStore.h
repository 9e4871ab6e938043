// Messages that UserMessage hands from another thread to a frame's thread wait here until that
// thread takes them; the number of the waiting message travels in the posted window message. Each
// message has a place of its own, so no waiting message is ever overwritten, however many wait.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "SysUtils/JSON.h"
#include "SysUtils/MemoryStream.h"

class LFrameObject;

class LFrameMessageStore {
 public:
  struct Message {
    const LFrameObject* target = nullptr;
    LJSON json;
    LMemoryStream data{8192};
  };

  static LFrameMessageStore& Instance();

  // Keeps the message; returns its number (never 0).
  uint64_t Add(std::unique_ptr<Message> message);
  // Takes the message out; null when it is not there (taken already or dropped).
  std::unique_ptr<Message> Take(uint64_t number);
  // Drops every message waiting for the frame (a frame being destroyed).
  void DropAllFor(const LFrameObject* target);
  size_t Count();

 private:
  std::mutex mutex_;
  std::unordered_map<uint64_t, std::unique_ptr<Message>> waiting_;
  uint64_t last_ = 0;
};
