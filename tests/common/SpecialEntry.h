// Test helper: an entry of a folder that is not a regular file, as another program may leave one
// in a folder the system reads: a FIFO (through FifoReleaser, which lets go a reader that blocked
// on it), a listening UNIX socket, or a link to a device that reads without end.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FifoReleaser.h"

enum class SpecialKind { kFifo, kSocket, kDeviceLink };

inline const char* SpecialKindName(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kFifo:
      return "FIFO";
    case SpecialKind::kSocket:
      return "UNIX socket";
    case SpecialKind::kDeviceLink:
      return "link to /dev/zero";
  }
  return "";
}

inline std::vector<SpecialKind> AllSpecialKinds() {
  return {SpecialKind::kFifo, SpecialKind::kSocket, SpecialKind::kDeviceLink};
}

class SpecialEntry {
 public:
  // A FIFO's reader is let go after releaseMs (a reader that waits on it then fails its check).
  SpecialEntry(std::string path, SpecialKind kind, int releaseMs = 3000) : path_(std::move(path)) {
    switch (kind) {
      case SpecialKind::kFifo:
        fifo_ = std::make_unique<FifoReleaser>(path_, releaseMs);
        made_ = fifo_->Made();
        break;
      case SpecialKind::kSocket: {
        socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        made_ = socket_ >= 0 && path_.size() < sizeof(address.sun_path);
        if (made_) {
          std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
          made_ = ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(socket_, 1) == 0;
        }
        break;
      }
      case SpecialKind::kDeviceLink:
        made_ = ::symlink("/dev/zero", path_.c_str()) == 0;
        break;
    }
  }
  ~SpecialEntry() {
    fifo_.reset();
    if (socket_ >= 0) ::close(socket_);
    ::unlink(path_.c_str());
  }
  SpecialEntry(const SpecialEntry&) = delete;
  SpecialEntry& operator=(const SpecialEntry&) = delete;

  bool Made() const { return made_; }
  // True when a reader opened the FIFO (and had to be let go); ends the watchdog.
  bool ReaderReleased() {
    if (!fifo_) return false;
    fifo_->Stop();
    return fifo_->Released();
  }

 private:
  std::string path_;
  bool made_ = false;
  int socket_ = -1;
  std::unique_ptr<FifoReleaser> fifo_;
};

// Runs work and tells whether it ended within ms milliseconds (a reader blocked on a FIFO is let
// go by the FIFO's watchdog later, so a late end is still an end).
template <class Work>
bool EndsWithin(int ms, Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms);
}
