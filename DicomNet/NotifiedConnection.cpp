/*
 * Keeps a per-thread chain of nested scopes, so that code running inside one can learn its
 * connection number, or refuse its release, without being handed the scope; outside any scope, the
 * number is 0.
 */
#include "DicomNet/NotifiedConnection.h"

namespace dicomnet {

namespace {

thread_local NotifiedConnectionScope* currentScope = nullptr;

}  // namespace

uint64_t NotifiedConnection() { return currentScope ? currentScope->connection_ : 0; }

void RefuseRelease() {
  if (currentScope && currentScope->release_) currentScope->releaseRefused_ = true;
}

NotifiedConnectionScope::NotifiedConnectionScope(uint64_t connection, bool release)
    : outer_(currentScope), connection_(connection), release_(release) {
  currentScope = this;
}

NotifiedConnectionScope::~NotifiedConnectionScope() { currentScope = outer_; }

}  // namespace dicomnet
