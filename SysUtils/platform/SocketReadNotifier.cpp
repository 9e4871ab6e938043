/*
 * Watches one socket on a detached thread and posts a window message when poll reports an event on
 * it. The window's side sets the atomic flags through Rearm and Stop, then writes to an eventfd so
 * that a waiting thread looks at them again. After each post the thread ignores the socket until
 * Rearm. Both descriptors close when the last shared reference goes.
 */
#include "platform/SocketReadNotifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "SysUtils/MessageLoop.h"

namespace netsys {

struct SocketReadNotifier::Flags {
  std::atomic<bool> armed{true};
  std::atomic<bool> stopped{false};
};

SocketReadNotifier::SocketReadNotifier(int socket, int wake, HWND hwnd, uint32_t message)
    : socket_(socket), wake_(wake), hwnd_(hwnd), message_(message), flags_(std::make_unique<Flags>()) {}

SocketReadNotifier::~SocketReadNotifier() {
  ::close(socket_);
  ::close(wake_);
}

std::shared_ptr<SocketReadNotifier> SocketReadNotifier::Start(int socket, HWND hwnd, uint32_t message) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(socket);
    throw std::runtime_error("eventfd() failed");
  }
  std::shared_ptr<SocketReadNotifier> self(new SocketReadNotifier(socket, wake, hwnd, message));
  // The thread holds its own reference: the socket stays open until it has left its wait.
  std::thread(Run, self).detach();
  return self;
}

void SocketReadNotifier::Wake() {
  const uint64_t one = 1;
  while (::write(wake_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void SocketReadNotifier::Rearm() {
  flags_->armed.store(true);
  Wake();
}

void SocketReadNotifier::Stop() {
  flags_->stopped.store(true);
  Wake();
}

void SocketReadNotifier::Run(std::shared_ptr<SocketReadNotifier> self) {
  Flags& flags = *self->flags_;
  while (!flags.stopped.load()) {
    const bool armed = flags.armed.load();
    pollfd waits[2] = {{self->wake_, POLLIN, 0}, {self->socket_, POLLIN, 0}};
    // Unread data keeps a socket readable, so while disarmed it is left out of the wait; otherwise
    // poll would return at once, over and over. A Rearm that lands after armed was read still ends
    // this wait through the eventfd.
    const int r = ::poll(waits, armed ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[0].revents & POLLIN) {
      uint64_t count = 0;
      // One read resets the counter to zero, so several wakes merge into one pass.
      while (::read(self->wake_, &count, sizeof(count)) < 0 && errno == EINTR) {
      }
    }
    if (flags.stopped.load()) return;
    if (armed && waits[1].revents != 0) {
      // Cleared before the post: the window may call Rearm at once, and clearing afterwards would
      // wipe that out.
      flags.armed.store(false);
      // A window that is gone ends the watch; so does a queue that cannot take the message.
      try {
        if (!PostMessage(self->hwnd_, self->message_, static_cast<WPARAM>(self->socket_), 0)) return;
      } catch (...) {
        return;
      }
    }
  }
}

}  // namespace netsys
