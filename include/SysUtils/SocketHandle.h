// LSocketHandle: a blocking IPv4 TCP socket with its endpoint record and a receive queue (which
// starts small and grows to what the reads wait for, so idle connections hold little). Every
// receive and send is bounded by the endpoint's time-out, measured on a monotonic clock from the
// start of the call and waited for in one-second steps. Sends never raise SIGPIPE: a peer that is
// gone makes the call throw. A handle is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "SysUtils/QueueStream.h"
#include "SysUtils/SocketParams.h"
#include "SysUtils/Stream.h"
#include "SysUtils/Strings.h"

// The system socket; 0 is "no socket".
using SOCKET = int32_t;

// Socket-level options for SetOption, by their usual numbers.
enum LSocketOption : int32_t {
  kSoReuseAddress = 0x0004,
  kSoSendBuffer = 0x1001,
  kSoReceiveBuffer = 0x1002,
  kSoSendTimeout = 0x1005,
  kSoReceiveTimeout = 0x1006,
};

// A receive or send that did not end within the time-out.
class LSocketTimeOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A connection that could not be made; error is the system's code (ECONNREFUSED: nothing listens
// at the port).
class LSocketConnectError : public std::runtime_error {
 public:
  LSocketConnectError(const std::string& text, int error) : std::runtime_error(text), error_(error) {}
  int Error() const { return error_; }

 private:
  int error_;
};

// A port that could not be bound or listened on; PortTaken when another socket holds it.
class LSocketListenError : public std::runtime_error {
 public:
  LSocketListenError(const std::string& text, bool portTaken) : std::runtime_error(text), portTaken_(portTaken) {}
  bool PortTaken() const { return portTaken_; }

 private:
  bool portTaken_;
};

class LSocketHandle {
 public:
  // byteOrder 1234: multi-byte values arrive little-endian; any other value: network order.
  explicit LSocketHandle(int byteOrder);
  // Takes the socket and the endpoint, then reads the socket's buffer sizes into the endpoint.
  LSocketHandle(const LSocketParams& params, SOCKET socket, int byteOrder);
  ~LSocketHandle();
  LSocketHandle(const LSocketHandle&) = delete;
  LSocketHandle& operator=(const LSocketHandle&) = delete;

  LSocketParams& Params() { return params_; }
  // The peer's port in a handle made by Accept (whose Params name the listening port); else 0.
  int32_t PeerPort() const { return peerPort_; }
  bool Closed() const { return socket_ == 0; }
  SOCKET Socket() const { return socket_; }
  int ByteOrder() const { return byteOrder_; }
  // Bytes received and not yet taken.
  LQueueStream& Queue() { return queue_; }

  // An IPv4 stream socket when there is none; throws "socket() error (code)message".
  void CreateSocket();
  // Throws LSocketConnectError with the texts of the error table.
  void Connect(const LSocketParams& params);
  // Throws LSocketListenError when the port cannot be bound or listened on.
  void Listen(const LSocketParams& params);
  // Blocks until a connection arrives: a new heap handle (the caller deletes it), or nullptr when
  // the accept failed (logged) or the socket was shut down.
  LSocketHandle* Accept();
  // Closes the socket; never throws. The receive queue keeps its bytes.
  void Close();
  // Ends both directions without releasing the socket: wakes a thread blocked in Accept or a
  // receive. Safe to call from another thread while the socket is open.
  void Shutdown();
  // A 4-byte socket-level option; failure is logged.
  void SetOption(int option, const int* value);

  // One receive of at most length bytes; length becomes the count (0: the peer closed).
  void Recv(void* buffer, int& length);
  // One send; returns the count the system took (at least 1).
  int Send(const void* buffer, int length);
  // An absolute limit on every receive from now on: a receive that has not ended waitMs from now
  // throws like a time-out, however the bytes trickle in. Negative: no limit (the default).
  void SetReceiveDeadline(int32_t waitMs);
  // Whether bytes (or the peer's close) are there to be read within waitMs (0: without waiting).
  bool HasData(int waitMs);
  // Receives until the queue holds at least n bytes.
  void Fill(uint32_t n);
  uint8_t ReadByte();
  uint32_t ReadUInt32();
  void Skip(uint32_t n);
  // Moves count bytes into the target at its position (count 0: refills the whole target). A
  // memory target that cannot hold them (a quote stream over a fixed block) throws before any
  // byte is taken; no target is ever written past its room.
  void ReadStream(LStream* target, int64_t count);
  // Sends every byte, in pieces, or throws.
  void SendBuffer(const void* buffer, uint32_t length);
  // Sends count bytes from the source's position (count 0: the whole source from its start).
  void SendStream(LStream* source, int64_t count);

 private:
  // " address(port)": the endpoint, or for an accepted handle the peer; empty when the address is empty.
  AnsiString AddressSuffix() const;
  // Bytes to receive in one call while the caller waits for wanted bytes in all.
  uint32_t ReceiveChunk(uint64_t wanted);
  uint32_t SendPiece() const;
  // One chunk straight into the queue's free space toward wanted queued bytes; returns the count
  // received.
  int ReceiveIntoQueue(uint64_t wanted);
  void ReadBufferSizes();

  SOCKET socket_ = 0;
  // Set by Shutdown: a failing Accept after it is the stop it was asked for, not an error.
  std::atomic<bool> shutDown_{false};
  LSocketParams params_;
  // Steady-clock milliseconds after which receives fail; 0: none.
  int64_t deadline_ = 0;
  LQueueStream queue_;
  int byteOrder_;
  int32_t peerPort_ = 0;
};
