// Work an SCP application wants done once the answer to the request it is handling has gone to
// the peer: a device waits for each answer before it sends its next object, so whatever need not
// precede the answer (waking other threads, say) is better done after it, while the device reads
// the answer and sends on. The engine runs the work on the same connection thread, right after it
// sent the answer (or failed to), a release's answer as well as a request's. Called outside a
// request the engine answers, the work runs at once, in the call.
#pragma once

#include <functional>
#include <vector>

namespace dicomnet {

void AfterAnswer(std::function<void()> work);

// The engine's side: work handed to AfterAnswer on this thread while one lives is kept, and run,
// in order, when it ends. Nested scopes run their own work.
class AfterAnswerScope {
 public:
  AfterAnswerScope();
  ~AfterAnswerScope();
  AfterAnswerScope(const AfterAnswerScope&) = delete;
  AfterAnswerScope& operator=(const AfterAnswerScope&) = delete;

 private:
  friend void AfterAnswer(std::function<void()> work);
  AfterAnswerScope* outer_;
  std::vector<std::function<void()>> work_;
};

}  // namespace dicomnet
