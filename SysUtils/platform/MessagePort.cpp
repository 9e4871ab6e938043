#include "platform/MessagePort.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "SysUtils/WindowLayerLog.h"
#include "platform/LockFile.h"

namespace wndsys {
namespace {

constexpr uint32_t kMagic = 0x504D5753;  // "SWMP"
constexpr int kSendTimeoutMs = 2000;

// One message on the wire, in the sender's byte order (both ends are on this machine).
struct WireMessage {
  uint32_t magic;
  uint32_t message;
  uint64_t hwnd;
  uint64_t wParam;
  int64_t lParam;
};

// The user's private folder of ports, made when missing. Empty (with err) when it cannot be made
// or is not safe: not a real folder, owned by someone else, or open to others.
std::string PortFolder(int& err) {
  const std::string folder = platform::LockFileFolder() + "/strandel-windows-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    err = errno;
    return std::string();
  }
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) {
    err = errno;
    return std::string();
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    err = EPERM;
    return std::string();
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    err = errno;
    return std::string();
  }
  return folder;
}

bool MakeAddress(const std::string& folder, uint32_t pid, sockaddr_un& address) {
  const std::string path = folder + "/" + std::to_string(pid) + ".sock";
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

struct PortState {
  std::once_flag started;
  std::string path;  // removed at exit
};

PortState& State() {
  static PortState* const state = new PortState;
  return *state;
}

// The uid of the sender from the credentials the kernel attached; -1 when there are none.
int64_t SenderUid(msghdr& header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials;
      std::memcpy(&credentials, CMSG_DATA(c), sizeof(credentials));
      return credentials.uid;
    }
  }
  return -1;
}

void Receive(int fd) {
  const uid_t self = ::geteuid();
  for (;;) {
    WireMessage wire{};
    iovec io{&wire, sizeof(wire)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(fd, &header, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR || errno == ENOMEM || errno == ENOBUFS) continue;
      return;
    }
    // Anything but one whole message of our own format from our own user is dropped.
    if (n != static_cast<ssize_t>(sizeof(wire)) || (header.msg_flags & MSG_TRUNC) || wire.magic != kMagic) continue;
    if (SenderUid(header) != static_cast<int64_t>(self)) continue;
    try {
      PostLocalMessage(LMsg{WindowHandleFromValue(wire.hwnd), wire.message, wire.wParam, wire.lParam});
    } catch (...) {
      // Out of memory for the queue entry: the message is lost, the port goes on.
    }
  }
}

void Start() {
  int err = 0;
  const std::string folder = PortFolder(err);
  sockaddr_un address;
  int fd = -1;
  if (!folder.empty()) {
    if (!MakeAddress(folder, static_cast<uint32_t>(::getpid()), address)) err = ENAMETOOLONG;
    else if ((fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) < 0) err = errno;
  }
  if (fd >= 0) {
    // A file of this name belongs to an ended process that had our id.
    ::unlink(address.sun_path);
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::chmod(address.sun_path, 0600) != 0) {
      err = errno;
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    std::u16string text = u"Windows of this process cannot be reached from other processes: ";
    for (const char* p = std::strerror(err); *p; ++p) text += char16_t(static_cast<unsigned char>(*p));
    WindowLayerLog(2, u"MessagePort::Start", text.c_str());
    return;
  }
  State().path = address.sun_path;
  std::atexit([] { ::unlink(State().path.c_str()); });
  try {
    std::thread(Receive, fd).detach();
  } catch (...) {
    ::unlink(address.sun_path);
    ::close(fd);
    WindowLayerLog(2, u"MessagePort::Start", u"No thread for the message port");
  }
}

}  // namespace

void StartMessagePort() { std::call_once(State().started, Start); }

void CloseMessagePort() {
  if (!State().path.empty()) ::unlink(State().path.c_str());
}

bool SendToProcess(const LMsg& msg) {
  const uint32_t pid = WindowProcessId(msg.hwnd);
  if (pid == 0) return false;
  int err = 0;
  const std::string folder = PortFolder(err);
  sockaddr_un address;
  if (folder.empty() || !MakeAddress(folder, pid, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A receiver that has stopped reading must not hold the sender for ever.
  const timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  const WireMessage wire{kMagic, msg.message, WindowHandleValue(msg.hwnd), msg.wParam, msg.lParam};
  ssize_t sent;
  do {
    sent = ::sendto(fd, &wire, sizeof(wire), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (sent < 0 && errno == EINTR);
  ::close(fd);
  return sent == static_cast<ssize_t>(sizeof(wire));
}

}  // namespace wndsys
