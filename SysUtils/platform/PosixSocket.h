// The system's TCP sockets behind a small interface: descriptors are plain ints, failures come back
// as errno values, and no POSIX type leaks to the callers. Descriptors are never 0 (0 means "no
// socket" to the callers), are closed on exec, and sends never raise SIGPIPE.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace netsys {

// Socket-level options, by the values the callers use.
enum Option : int32_t {
  kReuseAddress = 0x0004,
  kSendBuffer = 0x1001,
  kReceiveBuffer = 0x1002,
  kSendTimeout = 0x1005,
  kReceiveTimeout = 0x1006,
};

// An IPv4 stream socket, or -1 with err set.
int CreateTcpSocket(int& err);
// 0 on success, else the errno value.
int Close(int fd);
// Ends both directions without releasing the descriptor: wakes a thread blocked in Accept.
void Shutdown(int fd);
// Waits up to timeoutMs for readability (or writability): 1 ready, 0 timed out, -1 failed.
int WaitReady(int fd, bool forWrite, int timeoutMs, int& err);
// One receive/send that never blocks: the count moved, 0 when the peer closed (receive), -1 with
// err set (EAGAIN when nothing can move now).
int64_t ReceiveSome(int fd, void* buffer, size_t length, int& err);
int64_t SendSome(int fd, const void* buffer, size_t length, int& err);
// Dotted IPv4 address text (empty: any address). 0 or the errno value (EINVAL for a bad text).
int Bind(int fd, const std::string& address, int32_t port);
int Listen(int fd, int32_t backlog);
int Connect(int fd, const std::string& address, int32_t port);
// Blocks until a connection arrives: its descriptor and the peer's dotted address, or -1.
int Accept(int fd, std::string& peerAddress, int32_t& peerPort, int& err);
int SetOption(int fd, int32_t option, int32_t value);
int GetOption(int fd, int32_t option, int32_t& value);
int SetNoDelay(int fd);
// The host name, or empty with err set.
std::string HostName(int& err);
// IPv4 addresses of a host as dotted texts; 0 or an error code (gai error text in errText).
int HostAddresses(const std::string& host, std::vector<std::string>& out, std::string& errText);

}  // namespace netsys
