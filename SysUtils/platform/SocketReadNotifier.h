// Tells a window when a socket has something to read, the way a window asks the system for a
// message on socket events: a small thread waits for readability and posts the message (wParam:
// the socket) once, then waits until Rearm says the window has read. The notifier owns the socket
// and closes it when both the window and the thread have let go of it.
#pragma once

#include <cstdint>
#include <memory>

#include "SysUtils/WindowHandle.h"

namespace netsys {

class SocketReadNotifier {
 public:
  // Starts watching; throws std::runtime_error when no thread or wake-up can be had (the socket is
  // then closed).
  static std::shared_ptr<SocketReadNotifier> Start(int socket, HWND hwnd, uint32_t message);
  ~SocketReadNotifier();
  SocketReadNotifier(const SocketReadNotifier&) = delete;
  SocketReadNotifier& operator=(const SocketReadNotifier&) = delete;

  int Socket() const { return socket_; }
  // The window has read: the next readable moment posts again.
  void Rearm();
  // Ends the thread soon; no post comes after it has seen this.
  void Stop();

 private:
  SocketReadNotifier(int socket, int wake, HWND hwnd, uint32_t message);
  static void Run(std::shared_ptr<SocketReadNotifier> self);
  void Wake();

  const int socket_;
  const int wake_;
  const HWND hwnd_;
  const uint32_t message_;
  struct Flags;
  std::unique_ptr<Flags> flags_;
};

}  // namespace netsys
