/*
 * Wraps IPv4 socket calls so that callers see only dotted addresses, integer ports and error
 * codes. MakeAddress turns text into a sockaddr_in for the calls that need one, and SplitAddress
 * turns a filled one back into text. New descriptors pass through AvoidZero before they are handed
 * out. The socket calls report errno values, while the name look-ups can return EAI_ codes, a
 * separate set of numbers that comes with its own text.
 */
#include "platform/SocketCalls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/PosixSocket.h"

namespace netsys {
namespace {

// 0 is "no socket" to the callers; a socket that lands on descriptor 0 moves up.
int AvoidZero(int fd, int& err) {
  if (fd != 0) return fd;
  // Takes the lowest free descriptor from 1 up and sets close-on-exec, which a plain dup would
  // lose. If this fails, descriptor 0 is still closed and the caller gets -1, with err saved
  // before close can change errno.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
  if (moved < 0) err = errno;
  ::close(fd);
  return moved;
}

void SplitAddress(const sockaddr_in& a, std::string& address, int32_t& port) {
  char text[INET_ADDRSTRLEN] = {0};
  // An address of another family, or one left unfilled, gives an empty string.
  address = (a.sin_family == AF_INET && ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof(text))) ? text : "";
  port = ntohs(a.sin_port);
}

bool MakeAddress(const std::string& address, int32_t port, sockaddr_in& out) {
  std::memset(&out, 0, sizeof(out));
  out.sin_family = AF_INET;
  if (port < 0 || port > 65535) return false;
  out.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton returns 0 for malformed text, so host names are refused here rather than looked up.
  return ::inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

}  // namespace

int CreateSocket(int32_t type, int& err) {
  const int systemType = type == kDatagram ? SOCK_DGRAM : type == kStream ? SOCK_STREAM : -1;
  if (systemType < 0) {
    err = EINVAL;
    return -1;
  }
  const int fd = ::socket(AF_INET, systemType | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  return AvoidZero(fd, err);
}

int AcceptPeer(int fd, std::string& address, int32_t& port, int& err) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  const int c = ::accept4(fd, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
  if (c < 0) {
    err = errno;
    return -1;
  }
  SplitAddress(a, address, port);
  return AvoidZero(c, err);
}

int LocalAddress(int fd, std::string& address, int32_t& port) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return errno;
  SplitAddress(a, address, port);
  return 0;
}

int64_t ReceiveDatagram(int fd, void* buffer, size_t length, std::string& address, int32_t& port, int& err) {
  sockaddr_in a{};
  iovec io{buffer, length};
  msghdr header{};
  header.msg_name = &a;
  header.msg_namelen = sizeof(a);
  header.msg_iov = &io;
  header.msg_iovlen = 1;
  ssize_t n;
  do {
    // MSG_DONTWAIT applies to this call alone; the socket's own blocking mode stays as it is.
    n = ::recvmsg(fd, &header, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    err = errno;
    return -1;
  }
  SplitAddress(a, address, port);
  // A 1500-byte datagram read into 1000 bytes returns 1000 with MSG_TRUNC set, and the rest is
  // lost. Address and port are already filled in, so the caller still learns the sender.
  if (header.msg_flags & MSG_TRUNC) {
    err = EMSGSIZE;
    return -1;
  }
  return n;
}

int64_t SendDatagram(int fd, const void* buffer, size_t length, const std::string& address, int32_t port, int& err) {
  sockaddr_in a;
  if (!MakeAddress(address, port, a)) {
    err = EINVAL;
    return -1;
  }
  ssize_t n;
  do {
    // With MSG_NOSIGNAL a broken connection comes back as EPIPE instead of raising SIGPIPE.
    n = ::sendto(fd, buffer, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } while (n < 0 && errno == EINTR);
  if (n < 0) err = errno;
  return n;
}

bool IsListening(int fd) {
  int value = 0;
  socklen_t len = sizeof(value);
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &len) == 0 && value != 0;
}

int SetReusePort(int fd) {
  const int one = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one)) == 0 ? 0 : errno;
}

int AddressOfHost(const std::string& host, std::string& address, std::string& errText) {
  std::vector<std::string> all;
  const int r = HostAddresses(host, all, errText);
  if (r != 0) return r;
  if (all.empty()) {
    errText = "no IPv4 address";
    return EAI_NODATA;
  }
  address = all.front();
  return 0;
}

int HostOfAddress(const std::string& address, std::string& host, std::string& errText) {
  sockaddr_in a;
  // Port 0 is a filler: no service name is asked for below.
  if (!MakeAddress(address, 0, a)) {
    errText = "not a dotted IPv4 address";
    return EAI_NONAME;
  }
  char name[NI_MAXHOST] = {0};
  // Without NI_NAMEREQD an address that has no name would succeed and return its own digits as the
  // host.
  const int r = ::getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof(a), name, sizeof(name), nullptr, 0, NI_NAMEREQD);
  if (r != 0) {
    errText = ::gai_strerror(r);
    return r;
  }
  host = name;
  return 0;
}

}  // namespace netsys
