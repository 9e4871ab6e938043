/*
 * Wraps IPv4 TCP system calls so that callers see plain descriptors and errno values. A client
 * creates a socket and connects; a server binds, listens and accepts, and both then alternate
 * WaitReady with ReceiveSome or SendSome. Address text passes through MakeAddress and option
 * numbers through MapOption before they reach the system. The functions share no state, so what
 * lives between calls is in the descriptor, which the caller must close.
 */
#include "PosixSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace netsys {
namespace {

// 0 is "no socket" to the callers; a socket that lands on descriptor 0 (stdin closed) moves up.
int AvoidZero(int fd, int& err) {
  if (fd != 0) return fd;
  // Takes the lowest free descriptor from 1 up and keeps close-on-exec set. On failure the -1 is
  // handed on, with errno saved before close can overwrite it.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  if (moved < 0) err = errno;
  ::close(fd);
  return moved;
}

bool MakeAddress(const std::string& address, int32_t port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof(out));
  out.sin_family = AF_INET;
  // Checked before the cast to 16 bits, where 65536 would wrap to 0. Port 0 passes; in a bind it
  // lets the system choose.
  if (port < 0 || port > 65535) return false;
  out.sin_port = htons(static_cast<uint16_t>(port));
  if (address.empty()) {
    out.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // Takes dotted IPv4 text only: a host name such as "localhost" gives false, which Bind and
  // Connect turn into EINVAL.
  return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

bool MapOption(int32_t option, int& name) {
  switch (option) {
    case kReuseAddress: name = SO_REUSEADDR; return true;
    case kSendBuffer: name = SO_SNDBUF; return true;
    case kReceiveBuffer: name = SO_RCVBUF; return true;
    case kSendTimeout: name = SO_SNDTIMEO; return true;
    case kReceiveTimeout: name = SO_RCVTIMEO; return true;
    default: return false;
  }
}

}  // namespace

int CreateTcpSocket(int& err) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  return AvoidZero(fd, err);
}

// Not retried on EINTR: Linux has released the number by then, and another thread may already have
// it again.
int Close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

void Shutdown(int fd) { ::shutdown(fd, SHUT_RDWR); }

int WaitReady(int fd, bool forWrite, int timeoutMs, int& err) {
  pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  for (;;) {
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = errno;
      return -1;
    }
    if (r == 0) return 0;
    // poll reports a descriptor that is not open through revents, not through its return value, so
    // it is turned into an error here.
    if (p.revents & POLLNVAL) {
      err = EBADF;
      return -1;
    }
    // Errors and hang-ups count as ready: the receive or send that follows reports them.
    return 1;
  }
}

int64_t ReceiveSome(int fd, void* buffer, size_t length, int& err) {
  for (;;) {
    // MSG_DONTWAIT affects this one call, so the descriptor itself stays blocking for Connect and
    // Accept. A length of 0 also returns 0, which looks like a closed peer.
    ssize_t r = ::recv(fd, buffer, length, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    return r;
  }
}

int64_t SendSome(int fd, const void* buffer, size_t length, int& err) {
  for (;;) {
    // May take part of the data: if 4096 of 10000 bytes are returned, the caller sends again from
    // offset 4096.
    ssize_t r = ::send(fd, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    return r;
  }
}

int Bind(int fd, const std::string& address, int32_t port) {
  sockaddr_in a;
  if (!MakeAddress(address, port, a)) return EINVAL;
  return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 ? 0 : errno;
}

int Listen(int fd, int32_t backlog) { return ::listen(fd, backlog) == 0 ? 0 : errno; }

int Connect(int fd, const std::string& address, int32_t port) {
  sockaddr_in a;
  if (!MakeAddress(address, port, a)) return EINVAL;
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return 0;
    // A second connect would report EALREADY or EISCONN instead of the result. Writability marks
    // the end of the attempt, and SO_ERROR then holds 0 or its error, such as ECONNREFUSED.
    if (errno == EINTR) {
      // The connection goes on in the background; wait for its outcome.
      pollfd p{fd, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      int soErr = 0;
      socklen_t len = sizeof(soErr);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
      return soErr;
    }
    return errno;
  }
}

int Accept(int fd, std::string& peerAddress, int32_t& peerPort, int& err) {
  sockaddr_in a;
  for (;;) {
    // Set again on each try, because accept4 writes the actual address size into it.
    socklen_t len = sizeof(a);
    int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (c < 0 && errno == EINTR) continue;
    if (c < 0) {
      err = errno;
      return -1;
    }
    char text[INET_ADDRSTRLEN] = {0};
    peerAddress = (a.sin_family == AF_INET && inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text))) ? text : "";
    peerPort = a.sin_family == AF_INET ? ntohs(a.sin_port) : 0;
    return AvoidZero(c, err);
  }
}

int SetOption(int fd, int32_t option, int32_t value) {
  int name = 0;
  if (!MapOption(option, name)) return ENOPROTOOPT;
  if (name == SO_SNDTIMEO || name == SO_RCVTIMEO) {
    // Time-outs come in milliseconds: 1500 becomes 1 s and 500000 µs. 0 means no time-out.
    timeval tv{value / 1000, (value % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, name, &tv, sizeof(tv)) == 0 ? 0 : errno;
  }
  int v = value;
  return setsockopt(fd, SOL_SOCKET, name, &v, sizeof(v)) == 0 ? 0 : errno;
}

int GetOption(int fd, int32_t option, int32_t& value) {
  int name = 0;
  if (!MapOption(option, name)) return ENOPROTOOPT;
  if (name == SO_SNDTIMEO || name == SO_RCVTIMEO) {
    timeval tv{};
    socklen_t len = sizeof(tv);
    if (getsockopt(fd, SOL_SOCKET, name, &tv, &len) != 0) return errno;
    // The reverse of SetOption: 1 s and 500000 µs give 1500.
    value = static_cast<int32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    return 0;
  }
  int v = 0;
  socklen_t len = sizeof(v);
  if (getsockopt(fd, SOL_SOCKET, name, &v, &len) != 0) return errno;
  // For buffer sizes Linux reports twice the value that was set.
  value = v;
  return 0;
}

int SetNoDelay(int fd) {
  int one = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) == 0 ? 0 : errno;
}

std::string HostName(int& err) {
  char name[256] = {0};
  // The last byte of the zeroed array is left out, so even a cut-off name ends in a null.
  if (gethostname(name, 255) != 0) {
    err = errno;
    return std::string();
  }
  return name;
}

int HostAddresses(const std::string& host, std::vector<std::string>& out, std::string& errText) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int r = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (r != 0) {
    errText = gai_strerror(r);
    return r;
  }
  for (addrinfo* p = list; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {0};
    auto* a = reinterpret_cast<sockaddr_in*>(p->ai_addr);
    // Appends to out, so entries from before the call stay.
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text))) out.push_back(text);
  }
  freeaddrinfo(list);
  return 0;
}

}  // namespace netsys
