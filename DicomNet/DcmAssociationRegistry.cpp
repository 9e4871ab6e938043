/*
 * Keeps one association state per connection, found by connection number in a map that mutex_
 * guards. Register creates or renews the state, ResetState clears it for further use, and Remove
 * takes it out. Find returns a plain pointer after releasing the lock, so a caller must not use it
 * once Remove has run for that number.
 */
#include "DicomNet/DcmAssociationRegistry.h"

#include <atomic>

#include "SysUtils/Log.h"

LDcmAssociationRegistry& LDcmAssociationRegistry::Instance() {
  // Never destroyed: connection threads may still remove their state while the process exits.
  static auto* registry = new LDcmAssociationRegistry;
  return *registry;
}

uint64_t LDcmAssociationRegistry::NewConnectionId() {
  // Counting starts at 1, and the atomic increment keeps two threads from drawing the same number
  // without a lock.
  static std::atomic<uint64_t> next{1};
  return next++;
}

bool LDcmAssociationRegistry::Register(uint64_t connection, const LPDUAssociateAC& accepted, uint32_t peerMaxLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    auto it = states_.find(connection);
    // A repeated registration reuses the existing object, so pointers that Find gave out earlier
    // stay valid.
    if (it == states_.end())
      states_[connection] = std::make_unique<LDcmAssociation>(accepted, peerMaxLength);
    else
      it->second->Reassociate(accepted, peerMaxLength);
    return true;
  } LOG_CATCH_ALL(u"LDcmAssociationRegistry::Register")
  return false;
}

LDcmAssociation* LDcmAssociationRegistry::Find(uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(connection);
  return it == states_.end() ? nullptr : it->second.get();
}

void LDcmAssociationRegistry::ResetState(uint64_t connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = states_.find(connection);
  if (it != states_.end()) it->second->Reset();
}

void LDcmAssociationRegistry::Remove(uint64_t connection) {
  std::unique_ptr<LDcmAssociation> state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = states_.find(connection);
    if (it == states_.end()) return;
    state = std::move(it->second);
    states_.erase(it);
  }
  // Deleted outside the lock: removing a spill file must not hold up other connections.
}

size_t LDcmAssociationRegistry::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_.size();
}
