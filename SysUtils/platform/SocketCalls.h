// System socket calls that the blocking socket classes and the UDP receiver need beside those of
// PosixSocket.h: sockets of either type, accepts and receives that report the peer's port, local
// addresses, port sharing and name look-ups. Descriptors are ints (never 0, closed on exec),
// failures errno values; no POSIX type leaks to the callers.
#pragma once

#include <cstdint>
#include <string>

namespace netsys {

// Socket types, by the values callers pass.
enum SocketType : int32_t { kStream = 1, kDatagram = 2 };

// An IPv4 socket of the type, or -1 with err set.
int CreateSocket(int32_t type, int& err);
// Blocks until a connection arrives: its descriptor with the peer's dotted address and port, or -1
// with err set (EINVAL once the listening socket was shut down).
int AcceptPeer(int fd, std::string& address, int32_t& port, int& err);
// The socket's own address; 0 or the errno value.
int LocalAddress(int fd, std::string& address, int32_t& port);
// One datagram, without waiting: its length (0 for an empty datagram), or -1 with err set (EAGAIN
// when none waits). A datagram longer than the buffer is consumed and reported as EMSGSIZE.
int64_t ReceiveDatagram(int fd, void* buffer, size_t length, std::string& address, int32_t& port, int& err);
// One datagram to a dotted address; the count sent or -1 with err set.
int64_t SendDatagram(int fd, const void* buffer, size_t length, const std::string& address, int32_t port, int& err);
// True when the socket listens for connections.
bool IsListening(int fd);
// Lets several sockets of this user bind the same address and port (before bind); 0 or errno.
int SetReusePort(int fd);
// The dotted address of a host name's first IPv4 address; 0, or an error code with its text.
int AddressOfHost(const std::string& host, std::string& address, std::string& errText);
// The host name of a dotted IPv4 address; 0, or an error code with its text.
int HostOfAddress(const std::string& address, std::string& host, std::string& errText);

}  // namespace netsys
