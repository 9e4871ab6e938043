// LDcmAssociationRegistry: the association states of all SCP connections, keyed by a connection
// id that is never reused within the process (a recycled pointer could name a new connection).
// The map is guarded; a state itself is used by its own connection's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "DicomNet/DcmAssociation.h"

class LDcmAssociationRegistry {
 public:
  static LDcmAssociationRegistry& Instance();
  // A fresh connection id.
  static uint64_t NewConnectionId();

  // Creates the connection's state from the answer just sent, or re-associates an existing one.
  // False (logged) when no state could be made.
  bool Register(uint64_t connection, const LPDUAssociateAC& accepted, uint32_t peerMaxLength);
  // The state, or null.
  LDcmAssociation* Find(uint64_t connection);
  void ResetState(uint64_t connection);
  // Deletes the state (its spill file with it).
  void Remove(uint64_t connection);
  size_t Count();

 private:
  LDcmAssociationRegistry() = default;
  std::mutex mutex_;
  std::map<uint64_t, std::unique_ptr<LDcmAssociation>> states_;
};
