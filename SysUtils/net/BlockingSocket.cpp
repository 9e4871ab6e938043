/*
 * Carries a socket from creation through connecting or accepting to closing, on top of the netsys
 * calls, and turns their error codes into exceptions. The descriptor lives in an atomic field
 * where 0 means no socket. Whoever closes it first swaps in 0, so two threads closing at once
 * cannot both close the same descriptor. Sending and receiving first wait for readiness within the
 * caller's time limit in seconds.
 */
#include "SysUtils/BlockingSocket.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>

#include "WinSockets.h"
#include "platform/PosixSocket.h"
#include "platform/SocketCalls.h"

namespace nsSocket {
namespace {

[[noreturn]] void Fail(const char16_t* message, int code) { throw CBlockingSocketException(message, code); }

// Zero or negative seconds give 0, a check without waiting. Above 2147483 seconds the product
// would overflow an int, so the wait is capped at INT_MAX milliseconds.
int WaitMs(int32_t seconds) {
  if (seconds <= 0) return 0;
  return seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

// A readiness wait; a socket that is not there fails as a bad descriptor (poll would skip it).
int Wait(int fd, bool forWrite, int timeoutMs, int& err) {
  if (fd < 0) {
    err = EBADF;
    return -1;
  }
  return netsys::WaitReady(fd, forWrite, timeoutMs, err);
}

}  // namespace

CBlockingSocket::CBlockingSocket() { LWinSockets::Startup(); }

CBlockingSocket::~CBlockingSocket() { Cleanup(); }

// Translates the stored 0 into -1, which Wait reports as EBADF instead of polling descriptor 0.
int CBlockingSocket::Fd() const {
  const SOCKET s = socket_.load();
  return s != 0 ? s : -1;
}

IBlockingSocket* CBlockingSocket::CreateInstance() const { return new CBlockingSocket; }

void CBlockingSocket::Create(int32_t type) {
  int err = 0;
  const int fd = netsys::CreateSocket(type, err);
  // Failing here leaves a socket held from before untouched.
  if (fd < 0) Fail(u"socket() failed with error", err);
  // A socket held already is not leaked.
  const SOCKET previous = socket_.exchange(fd);
  if (previous != 0) netsys::Close(previous);
}

void CBlockingSocket::Connect(const CSockAddr& address) {
  const int err = netsys::Connect(Fd(), address.DottedDecimal(), address.Port());
  if (err != 0) Fail(u"connect() failed with error", err);
}

void CBlockingSocket::Bind(const CSockAddr& address) {
  const int err = netsys::Bind(Fd(), address.DottedDecimal(), address.Port());
  if (err != 0) Fail(u"bind() failed with error", err);
}

void CBlockingSocket::Listen() {
  const int err = netsys::Listen(Fd(), 5);
  if (err != 0) Fail(u"listen() failed with error", err);
}

// Closes like Close() but ignores the result, so the destructor can call it without throwing. A
// second call finds 0 and does nothing.
void CBlockingSocket::Cleanup() {
  const SOCKET s = socket_.exchange(0);
  if (s == 0) return;
  // On Linux, close alone does not wake a thread blocked in accept; shutting the listening socket
  // down first does.
  if (netsys::IsListening(s)) netsys::Shutdown(s);
  netsys::Close(s);
}

bool CBlockingSocket::Accept(IBlockingSocket& client, CSockAddr& address) {
  // The new descriptor is stored straight into the client's socket_, so another implementation of
  // the interface is refused before any connection is taken.
  auto* target = dynamic_cast<CBlockingSocket*>(&client);
  if (!target) Fail(u"accept() failed with error", EINVAL);
  std::string peer;
  int32_t port = 0;
  int err = 0;
  int fd;
  // A signal may interrupt the wait; it is resumed only while the socket is still held.
  do {
    fd = netsys::AcceptPeer(Fd(), peer, port, err);
  } while (fd < 0 && err == EINTR && socket_.load() != 0);
  if (fd < 0) {
    // Closing the socket (from another thread) ends the wait: not a failure.
    if (socket_.load() == 0 || err == EINVAL || err == EINTR) return false;
    Fail(u"accept() failed with error", err);
  }
  // The client object now owns the connection, and a socket it held before is closed.
  const SOCKET previous = target->socket_.exchange(fd);
  if (previous != 0) netsys::Close(previous);
  address = CSockAddr(AnsiString(peer), port);
  return true;
}

void CBlockingSocket::Close() {
  // Emptied before closing, so the object holds no socket even when the close fails and throws.
  const SOCKET s = socket_.exchange(0);
  if (s == 0) return;
  if (netsys::IsListening(s)) netsys::Shutdown(s);
  const int err = netsys::Close(s);
  if (err != 0) Fail(u"closesocket() failed with error", err);
}

// Makes one send after one wait and returns what was taken, which may be less than length; Write
// is the call that loops until everything is out. A wait that runs out throws with ETIMEDOUT.
int32_t CBlockingSocket::Send(const void* buffer, int32_t length, int32_t seconds) {
  int err = 0;
  const int ready = Wait(Fd(), true, WaitMs(seconds), err);
  if (ready <= 0) Fail(u"select() failed with error", ready < 0 ? err : ETIMEDOUT);
  const int64_t sent = netsys::SendSome(Fd(), buffer, static_cast<size_t>(std::max(length, 0)), err);
  if (sent < 0) Fail(u"send() failed with error", err);
  return static_cast<int32_t>(sent);
}

// The time limit applies to each wait, not to the whole transfer, so a slow but steady peer can
// keep the call going longer than the given seconds. A length of zero or less returns 0 without
// touching the socket.
int32_t CBlockingSocket::Write(const void* buffer, int32_t length, int32_t seconds) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < length) {
    int err = 0;
    const int ready = Wait(Fd(), true, WaitMs(seconds), err);
    if (ready <= 0) Fail(u"select() failed with error", ready < 0 ? err : ETIMEDOUT);
    const int64_t sent = netsys::SendSome(Fd(), bytes + done, static_cast<size_t>(length - done), err);
    // A would-block error after readiness is no failure: done stays as it is and the loop waits
    // again.
    if (sent < 0 && err != EAGAIN && err != EWOULDBLOCK) Fail(u"send() failed with error", err);
    if (sent > 0) done += static_cast<int32_t>(sent);
  }
  return done;
}

int32_t CBlockingSocket::Receive(void* buffer, int32_t length, int32_t seconds) {
  // A fixed end time, unlike the waits in Write: repeated rounds share one limit instead of
  // starting it anew.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    int err = 0;
    // Time already used up becomes 0, because poll takes a negative timeout as waiting forever.
    const int ready = Wait(Fd(), false, static_cast<int>(std::max<int64_t>(left.count(), 0)), err);
    if (ready < 0) Fail(u"select() failed with error", err);
    // The limit running out is thrown with code 0, where Send and Write use ETIMEDOUT; callers can
    // tell it from a system error by that.
    if (ready == 0) Fail(u"select() the time limit expired", 0);
    const int64_t got = netsys::ReceiveSome(Fd(), buffer, static_cast<size_t>(std::max(length, 0)), err);
    // Zero is returned too, not thrown: on a stream socket it means the peer has closed its side.
    if (got >= 0) return static_cast<int32_t>(got);
    // Readiness without data (a datagram with a bad checksum): wait for what is left of the time.
    if (err != EAGAIN && err != EWOULDBLOCK) Fail(u"recv() failed with error", err);
  }
}

void CBlockingSocket::GetSockAddr(CSockAddr& address) {
  std::string text;
  int32_t port = 0;
  const int err = netsys::LocalAddress(Fd(), text, port);
  if (err != 0) Fail(u"getsockname() failed with error", err);
  address = CSockAddr(AnsiString(text), port);
}

// A zero timeout asks for the present state and returns at once.
bool CBlockingSocket::IsReadable() {
  int err = 0;
  const int ready = Wait(Fd(), false, 0, err);
  if (ready < 0) Fail(u"select() failed with error", err);
  return ready > 0;
}

CSockAddr CBlockingSocket::GetHostByName(const AnsiString& host, int32_t port) {
  std::string address, errText;
  const int r = netsys::AddressOfHost(host, address, errText);
  // The resolver has its own error codes, so its message text travels along with the number.
  if (r != 0) throw CBlockingSocketException(u"gethostbyname() failed with error", r, WideString(AnsiString(errText)));
  return CSockAddr(AnsiString(address), port);
}

AnsiString CBlockingSocket::GetHostByAddr(const CSockAddr& address) {
  std::string host, errText;
  const int r = netsys::HostOfAddress(address.DottedDecimal(), host, errText);
  if (r != 0) throw CBlockingSocketException(u"gethostbyaddr() failed with error", r, WideString(AnsiString(errText)));
  return AnsiString(host);
}

}  // namespace nsSocket
