// The connection an SCP application is being told about, beyond what a notification's arguments
// say: they name the peer's address and the port the SCP listens on, which every association from
// one address shares (a gateway, or a modality sending in parallel). The engine sets the scope
// around each notification it makes, on the thread it makes it on; the application reads the
// connection's id there (never reused within the process) to keep one association's work apart
// from another's, and may ask, while it handles a release, that the association be aborted instead
// of answered (what it stored could not be made durable: the device keeps its objects and sends
// them again).
#pragma once

#include <cstdint>

namespace dicomnet {

// The id of the connection whose notification this thread is handling; 0 outside one.
uint64_t NotifiedConnection();

// Asked while handling a release: the engine aborts the association instead of answering it.
// Outside the handling of a release, nothing.
void RefuseRelease();

// The engine's side: the notifications made on this thread while one lives are about the
// connection. Nested scopes name their own.
class NotifiedConnectionScope {
 public:
  // release: the notifications are about the connection's release, which RefuseRelease may refuse.
  explicit NotifiedConnectionScope(uint64_t connection, bool release = false);
  ~NotifiedConnectionScope();
  NotifiedConnectionScope(const NotifiedConnectionScope&) = delete;
  NotifiedConnectionScope& operator=(const NotifiedConnectionScope&) = delete;

  bool ReleaseRefused() const { return releaseRefused_; }

 private:
  friend uint64_t NotifiedConnection();
  friend void RefuseRelease();
  NotifiedConnectionScope* outer_;
  uint64_t connection_;
  bool release_;
  bool releaseRefused_ = false;
};

}  // namespace dicomnet
