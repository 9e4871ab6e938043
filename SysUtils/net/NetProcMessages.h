// Messages between the parent and the children of the one-connection-per-process server mode,
// posted to their hidden windows. wParam carries the sender's process id, lParam its table entry.
#pragma once

#include <cstdint>

namespace netproc {

constexpr uint32_t kChildStarted = 1025;     // to the parent
constexpr uint32_t kChildClosed = 1026;      // to the parent; to a child: end the process at once
constexpr uint32_t kChildServing = 1027;     // to the parent: a connection was accepted
constexpr uint32_t kChildSuspended = 1028;   // to the parent: stopped listening
constexpr uint32_t kStartListening = 1029;   // to a child
constexpr uint32_t kStopListening = 1030;    // to a child

}  // namespace netproc
