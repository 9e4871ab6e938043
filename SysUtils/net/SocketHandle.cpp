/*
 * Wraps one TCP socket with time limits for connecting, listening, reading and sending. Received
 * bytes go from Recv into queue_, and the read methods take them from there, so a receive may
 * bring more than was asked for and the surplus serves the next read. Sending has no queue:
 * SendBuffer repeats Send until the system has taken all bytes. A socket_ of 0 means there is no
 * socket. Failed reads, sends, connects and binds throw, while failures in Accept, Close and
 * SetOption are logged.
 */
#include "SysUtils/SocketHandle.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/SystemError.h"
#include "WinSockets.h"
#include "platform/PosixSocket.h"

namespace {

// The receive queue starts at one step and grows by steps to what a read waits for.
constexpr uint32_t kQueueStep = 16384;
// One receive asks for at least this much (several small PDUs per call) and at most kMaxChunk; a
// send hands the system at most kMaxChunk at once.
constexpr uint32_t kMinChunk = 65536;
constexpr uint32_t kMaxChunk = 1048576;
// Non-memory streams move through buffers of at most this size, so a large file is never held whole.
constexpr uint64_t kStreamPiece = 30720000;
constexpr int kWaitStepMs = 1000;
constexpr int kEmptyReceivesAllowed = 10;

// The steady clock does not follow changes of the system time. Its values are only good for
// differences and deadlines within this process.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One readiness wait: a second at most, and no longer than what is left of the time-out, so that
// the call ends close to the configured wall time.
int WaitStep(int64_t start, int32_t timeoutMs) {
  // With 2500 ms allowed and 2200 ms gone the step is 300 ms; with 5000 ms left it is 1000 ms. The
  // lower bound of 1 still gives one brief wait when the time-out is 0 or already over.
  int64_t left = static_cast<int64_t>(timeoutMs) - (NowMs() - start);
  return static_cast<int>(std::clamp<int64_t>(left, 1, kWaitStepMs));
}


[[noreturn]] void Throw(const AnsiString& text) { throw std::runtime_error(text); }

}  // namespace

LSocketHandle::LSocketHandle(int byteOrder) : queue_(byteOrder, kQueueStep), byteOrder_(byteOrder) { LWinSockets::Startup(); }

LSocketHandle::LSocketHandle(const LSocketParams& params, SOCKET socket, int byteOrder)
    : LSocketHandle(byteOrder) {
  socket_ = socket;
  params_ = params;
  // Parameters handed over from a listener carry the listener's buffer sizes, so the socket is
  // asked for its own. A size that cannot be read keeps the value handed over.
  ReadBufferSizes();
}

LSocketHandle::~LSocketHandle() { Close(); }

AnsiString LSocketHandle::AddressSuffix() const {
  if (params_.address.empty()) return AnsiString();
  // An accepted handle names its peer: the peer's address with the peer's port, not the listener's.
  return AnsiString(" ") + params_.address + "(" + AnsiString(peerPort_ ? peerPort_ : params_.port) + ")";
}

uint32_t LSocketHandle::ReceiveChunk(uint64_t wanted) {
  const uint64_t queued = queue_.GetSize();
  const uint64_t missing = wanted > queued ? wanted - queued : 0;
  // For 100000 bytes wanted and 20000 queued it asks for 80000; for 4 wanted bytes it asks for
  // 65536, and for 5000000 it stops at 1048576. Callers therefore have to loop until the queue
  // holds enough.
  return static_cast<uint32_t>(std::clamp<uint64_t>(missing, kMinChunk, kMaxChunk));
}

uint32_t LSocketHandle::SendPiece() const {
  int64_t c = static_cast<int64_t>(params_.sendBufferSize) + 1024;
  return static_cast<uint32_t>(std::max<int64_t>(c, kMaxChunk));
}

void LSocketHandle::ReadBufferSizes() {
  if (socket_ == 0) return;
  int32_t v = 0;
  if (netsys::GetOption(socket_, netsys::kSendBuffer, v) == 0) params_.sendBufferSize = v;
  if (netsys::GetOption(socket_, netsys::kReceiveBuffer, v) == 0) params_.recvBufferSize = v;
}

void LSocketHandle::CreateSocket() {
  // A socket that exists is kept, together with options already set on it.
  if (socket_ != 0) return;
  int err = 0;
  int fd = netsys::CreateTcpSocket(err);
  if (fd < 0) Throw(AnsiString("socket() error ") + GetLastErrorText(err));
  socket_ = fd;
}

void LSocketHandle::Connect(const LSocketParams& params) {
  // The caller may pass the handle's own params_, which then needs no copying.
  if (&params != &params_) params_ = params;
  CreateSocket();
  int64_t start = NowMs();
  int err = netsys::Connect(socket_, params_.address, params_.port);
  int64_t elapsed = NowMs() - start;
  if (err != 0) {
    AnsiString text = AnsiString("connect() ") + GetLastErrorText(err);
    if (!params_.address.empty())
      text += AnsiString(" ") + params_.address + "(" + AnsiString(params_.port) + ")time(ms):" +
              AnsiString(static_cast<long long>(elapsed));
    throw LSocketConnectError(text, err);
  }
  if (elapsed > 2000)
    Log(0, u"Socket", WideString(params_.address + "(" + AnsiString(params_.port) + ")Link time(ms):" +
                                 AnsiString(static_cast<long long>(elapsed))));
  // A size of 0 or less leaves the system's default in place.
  if (params_.recvBufferSize > 0) SetOption(kSoReceiveBuffer, &params_.recvBufferSize);
  if (params_.sendBufferSize > 0) SetOption(kSoSendBuffer, &params_.sendBufferSize);
  // Protocol units are small request/answer exchanges: waiting to coalesce them costs ~40 ms each.
  netsys::SetNoDelay(socket_);
}

void LSocketHandle::Listen(const LSocketParams& params) {
  if (&params != &params_) params_ = params;
  CreateSocket();
  // A handle that listens again after Shutdown must report failures of accept as errors again.
  shutDown_.store(false);
  // Address reuse must be in place before the bind to let a restarted server take its port back
  // while old connections linger in TIME_WAIT.
  int one = 1;
  SetOption(kSoReuseAddress, &one);
  int err = netsys::Bind(socket_, params_.address, params_.port);
  // The flag lets the catcher tell a port in use from other failures.
  if (err != 0) throw LSocketListenError(AnsiString("bind() ") + GetLastErrorText(err) + AddressSuffix(), err == EADDRINUSE);
  if (params_.recvBufferSize > 0) SetOption(kSoReceiveBuffer, &params_.recvBufferSize);
  if (params_.sendBufferSize > 0) SetOption(kSoSendBuffer, &params_.sendBufferSize);
  err = netsys::Listen(socket_, params_.backlog);
  if (err != 0) {
    AnsiString text = AnsiString("listen() ") + GetLastErrorText(err) + AddressSuffix();
    Log(2, u"SocketHandle", WideString(text));
    throw LSocketListenError(text, err == EADDRINUSE);
  }
}

// Returns a new handle that the caller owns, or null when accept failed, which is logged here. The
// new handle takes over the listener's parameters, time-outs included.
LSocketHandle* LSocketHandle::Accept() {
  std::string peer;
  int32_t peerPort = 0;
  int err = 0;
  int fd = netsys::Accept(socket_, peer, peerPort, err);
  if (fd < 0) {
    // Shutdown sets the flag before it touches the socket, so an intended end is told from an
    // error and logged at level 0.
    if (shutDown_.load())
      Log(0, u"SocketHandle", u"accept() ended: the listening socket was shut down");
    else
      Log(2, u"SocketHandle", WideString(AnsiString("accept() ") + GetLastErrorText(err)));
    return nullptr;
  }
  netsys::SetNoDelay(fd);
  LSocketParams params = params_;
  // Only the address is replaced; params.port stays the listener's port, and the peer's port goes
  // into peerPort_.
  params.address = AnsiString(peer);
  try {
    auto* accepted = new LSocketHandle(params, fd, byteOrder_);
    accepted->peerPort_ = peerPort;
    return accepted;
  } catch (...) {
    netsys::Close(fd);
    throw;
  }
}

void LSocketHandle::Close() {
  if (socket_ == 0) return;
  int err = netsys::Close(socket_);
  // Cleared before the result is looked at, so that a later Close or the destructor does not close
  // the same number again.
  socket_ = 0;
  if (err == 0) return;
  try {
    if (LogLevelEnabled(1))
      Log(2, u"LSocketHandle::Close", WideString(AnsiString("closesocket() ") + GetLastErrorText(err) + AddressSuffix()));
  } catch (const std::exception& e) {
    Log(2, u"LSocketHandle::Close", WideString(AnsiString(e.what()) + AddressSuffix()));
  } catch (...) {
    Log(2, u"LSocketHandle::Close", WideString(AnsiString("An unknown exception error!") + AddressSuffix()));
  }
}

// Ends the traffic but keeps the descriptor, which Close gives back later. The flag must be set
// first, since an Accept woken in another thread reads it at once.
void LSocketHandle::Shutdown() {
  shutDown_.store(true);
  if (socket_ != 0) netsys::Shutdown(socket_);
}

void LSocketHandle::SetOption(int option, const int* value) {
  if (!value) return;
  int err = netsys::SetOption(socket_, option, *value);
  if (err != 0) {
    Log(2, u"SocketHandle", WideString(AnsiString("setsockopt() ") + GetLastErrorText(err)));
    return;
  }
  // params_ follows only after the system accepted the value. The two time-outs matter beyond
  // that: Recv and Send take their limits from params_.
  switch (option) {
    case kSoSendBuffer: params_.sendBufferSize = *value; break;
    case kSoReceiveBuffer: params_.recvBufferSize = *value; break;
    case kSoSendTimeout: params_.sendTimeout = *value; break;
    case kSoReceiveTimeout: params_.recvTimeout = *value; break;
    default: break;
  }
}

// Sets a fixed point in time that holds for all later receives until it is changed, not a new
// allowance for each. A negative wait removes it, since 0 stands for no deadline.
void LSocketHandle::SetReceiveDeadline(int32_t waitMs) { deadline_ = waitMs < 0 ? 0 : NowMs() + waitMs; }

// On entry length is the room in the buffer, on return the number of bytes received. A length of 0
// on return means the peer closed the connection.
void LSocketHandle::Recv(void* buffer, int& length) {
  int64_t start = NowMs();
  int32_t timeout = params_.recvTimeout;
  // The deadline can only shorten the time-out: 300 ms before it, a time-out of 30000 becomes 300.
  // Once it has passed the limit is 0, and WaitStep still allows one brief look for data that is
  // already there.
  if (deadline_ != 0) timeout = static_cast<int32_t>(std::clamp<int64_t>(deadline_ - start, 0, timeout));
  for (;;) {
    int err = 0;
    int r = netsys::WaitReady(socket_, false, WaitStep(start, timeout), err);
    if (r < 0) Throw(AnsiString("select() ") + GetLastErrorText(err) + AddressSuffix());
    if (r > 0) {
      int64_t got = netsys::ReceiveSome(socket_, buffer, static_cast<size_t>(std::max(length, 0)), err);
      if (got >= 0) {
        length = static_cast<int>(got);
        return;
      }
      // A socket reported as ready may still have nothing to give. That is no failure; the loop
      // waits again within the same time limit.
      if (err != EAGAIN && err != EWOULDBLOCK)
        Throw(AnsiString("recv() ") + GetLastErrorText(err) + AddressSuffix());
    }
    int64_t elapsed = NowMs() - start;
    if (elapsed >= timeout || elapsed < 0)
      throw LSocketTimeOut(AnsiString("recv select() the time limit expired") + AddressSuffix());
  }
}

// May send only part of the buffer and returns how much. For a positive length the result is at
// least 1 or the call throws, which SendBuffer relies on to make progress.
int LSocketHandle::Send(const void* buffer, int length) {
  if (length <= 0) return 0;
  int64_t start = NowMs();
  // A socket's send buffer nearly always has room: the send is tried before any wait for it.
  {
    int err = 0;
    const int64_t sent = netsys::SendSome(socket_, buffer, static_cast<size_t>(length), err);
    // A full send buffer, or a send of 0 bytes, falls through to the waiting loop below.
    if (sent > 0) return static_cast<int>(sent);
    if (sent < 0 && err != EAGAIN && err != EWOULDBLOCK) Throw(AnsiString("send() ") + GetLastErrorText(err) + AddressSuffix());
  }
  for (;;) {
    int err = 0;
    int r = netsys::WaitReady(socket_, true, WaitStep(start, params_.sendTimeout), err);
    if (r < 0) Throw(AnsiString("select() ") + GetLastErrorText(err) + AddressSuffix());
    if (r > 0) {
      int64_t sent = netsys::SendSome(socket_, buffer, static_cast<size_t>(length), err);
      if (sent > 0) return static_cast<int>(sent);
      if (sent < 0 && err != EAGAIN && err != EWOULDBLOCK)
        Throw(AnsiString("send() ") + GetLastErrorText(err) + AddressSuffix());
    }
    int64_t elapsed = NowMs() - start;
    if (elapsed >= params_.sendTimeout || elapsed < 0)
      throw LSocketTimeOut(AnsiString("send select() the time limit expired") + AddressSuffix());
  }
}

bool LSocketHandle::HasData(int waitMs) {
  // Queued bytes have already left the socket, so waiting on the socket would miss them.
  if (queue_.GetSize() > 0) return true;
  if (socket_ == 0) return false;
  int err = 0;
  // A failed wait counts as no data. A connection closed by the peer can also show as readable, so
  // true does not promise a byte.
  return netsys::WaitReady(socket_, false, waitMs, err) > 0;
}

int LSocketHandle::ReceiveIntoQueue(uint64_t wanted) {
  uint32_t room = ReceiveChunk(wanted);
  // The receive writes straight into the free end of the queue. Only the bytes that arrived are
  // committed, so when Recv throws the queue's content stays as it was.
  uint8_t* p = queue_.GetWritePointer(room);
  int length = static_cast<int>(std::min<uint32_t>(room, 0x7FFFFFFF));
  Recv(p, length);
  if (length > 0) queue_.Commit(static_cast<uint32_t>(length));
  return length;
}

// Returns only when at least n bytes are queued. The limit of 10 applies to empty receives in a
// row, since data resets the count: the eleventh throws, after about 100 ms of pauses.
void LSocketHandle::Fill(uint32_t n) {
  int empty = 0;
  while (queue_.GetSize() < n) {
    if (ReceiveIntoQueue(n) > 0) {
      empty = 0;
      continue;
    }
    if (++empty > kEmptyReceivesAllowed) Throw(AnsiString(u"连续多次读取数据为空！") + AddressSuffix());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

uint8_t LSocketHandle::ReadByte() {
  Fill(1);
  if (queue_.GetSize() < 1) Throw("Attempting to read beyond end of buffer");
  uint8_t b = 0;
  queue_.Read(&b, 1);
  return b;
}

uint32_t LSocketHandle::ReadUInt32() {
  Fill(4);
  if (queue_.GetSize() < 4) Throw("Attempting to read beyond end of buffer");
  uint8_t b[4];
  queue_.Read(b, 4);
  // 1234 stands for little-endian: the bytes 1, 0, 0, 0 give 1, and in the other order 16777216.
  // Shifting makes the result independent of the machine's own byte order.
  if (byteOrder_ == 1234)
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
  return static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[0]) << 24;
}

void LSocketHandle::Skip(uint32_t n) {
  // All n bytes are gathered in the queue before they are dropped, so n also decides how far the
  // queue grows.
  Fill(n);
  queue_.Skip(n);
}

// A count of 0 means the target's whole present size, filled from its beginning; otherwise reading
// fills count bytes from the current position. A null target or a negative count does nothing.
void LSocketHandle::ReadStream(LStream* target, int64_t count) {
  if (!target || count < 0) return;
  uint64_t start = target->GetPosition();
  if (count == 0) {
    target->SetPosition(0);
    start = 0;
    count = static_cast<int64_t>(target->GetSize());
    if (count == 0) return;
  }
  uint64_t end = 0;
  // The count may come from the peer, so the sum is checked: a wrapped end would look small and
  // pass the size checks below.
  if (__builtin_add_overflow(start, static_cast<uint64_t>(count), &end)) Throw("Read out the flow of data errors!");
  auto* memory = target->StreamType() == kMemoryStreamType ? dynamic_cast<LMemoryStream*>(target) : nullptr;
  if (memory) {
    if (memory->GetSize() < end) {
      memory->SetSize(end);
      memory->SetPosition(start);
    }
    // The count comes from the peer: a target that could not grow to it (a quote stream over a
    // fixed block) refuses the read before a byte is taken, rather than being written past.
    if (memory->GetSize() < end) Throw("Read out the flow of data errors!");
    // The queue holds the whole count at once: it grows to it here, once.
    queue_.SetSize(static_cast<uint64_t>(count));
    while (queue_.GetSize() < static_cast<uint64_t>(count)) {
      // A receive of nothing is the peer's close (a failure throws in Recv): errno holds nothing
      // of this read.
      if (ReceiveIntoQueue(static_cast<uint64_t>(count)) <= 0) Throw(AnsiString("recv() the peer closed the connection") + AddressSuffix());
      // Progress for anyone watching the target.
      memory->SetPosition(start + queue_.GetSize() - 1);
    }
    // The target's bytes are written only now that the whole count has arrived, so a connection
    // lost on the way leaves its content before this point untouched.
    uint64_t done = 0;
    while (done < static_cast<uint64_t>(count)) {
      // A queue read takes a 32-bit length, hence pieces of at most 1 GiB.
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(count) - done, 0x40000000));
      if (queue_.Read(memory->Memory() + start + done, piece) != piece) Throw("Read out the flow of data errors!");
      done += piece;
    }
    memory->SetPosition(end);
    return;
  }
  // 70000000 bytes go through in pieces of 30720000, 30720000 and 8560000, each completely
  // received before it is written to the target.
  if (static_cast<uint64_t>(count) > kStreamPiece) {
    uint64_t left = static_cast<uint64_t>(count);
    while (left > 0) {
      uint32_t piece = static_cast<uint32_t>(std::min(left, kStreamPiece));
      Fill(piece);
      if (queue_.ReadTo(*target, piece) != piece) Throw("Read out the flow of data errors!");
      left -= piece;
    }
    return;
  }
  if (target->GetSize() < end) {
    target->SetSize(end);
    // The position is set again so that writing begins at start, whatever SetSize did to it.
    target->SetPosition(start);
  }
  Fill(static_cast<uint32_t>(count));
  if (queue_.ReadTo(*target, static_cast<uint64_t>(count)) != static_cast<uint64_t>(count))
    Throw("Read out the flow of data errors!");
}

void LSocketHandle::SendBuffer(const void* buffer, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  const uint32_t piece = SendPiece();
  uint32_t offset = 0;
  // Every byte goes out or the call throws: a send that the system takes only in part is repeated
  // for the rest.
  while (offset < length) {
    uint32_t want = std::min(piece, length - offset);
    // If Send takes 60 of 100 bytes, offset becomes 60 and the next turn offers the remaining 40.
    offset += static_cast<uint32_t>(Send(bytes + offset, static_cast<int>(want)));
  }
}

// A count of 0 sends the whole stream from its beginning, any other count sends from the current
// position. A null source or a negative count does nothing.
void LSocketHandle::SendStream(LStream* source, int64_t count) {
  if (!source || count < 0) return;
  uint64_t start = source->GetPosition();
  uint64_t end = start + static_cast<uint64_t>(count);
  if (count == 0) {
    source->SetPosition(0);
    start = 0;
    end = source->GetSize();
  }
  if (start >= end) return;
  // A count beyond the stream's end is cut: with size 100, position 80 and count 50, only 20 bytes
  // go out.
  if (end > source->GetSize()) end = source->GetSize();
  // Needed again after the cut, because a position beyond the size would make end - start wrap
  // around.
  if (start >= end) return;
  auto* memory = source->StreamType() == kMemoryStreamType ? dynamic_cast<LMemoryStream*>(source) : nullptr;
  if (memory) {
    uint64_t done = start;
    while (done < end) {
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(end - done, 0x40000000));
      SendBuffer(memory->Memory() + done, piece);
      done += piece;
    }
    // Leaves the position where reading the bytes would have left it.
    memory->SetPosition(end);
    return;
  }
  LMemoryStream buffer;
  uint64_t left = end - start;
  while (left > 0) {
    uint32_t piece = static_cast<uint32_t>(std::min(left, kStreamPiece));
    buffer.SetSize(piece);
    uint32_t got = source->Read(buffer.Memory(), piece);
    // A source that delivers nothing more ends the loop; without this test left would never reach
    // 0.
    if (got == 0) break;
    // Sends what was really read, which may be less than the piece asked for; the rest is read in
    // the next turn.
    SendBuffer(buffer.Memory(), got);
    left -= got;
  }
}
