// Blocking IPv4 sockets in the namespace nsSocket: an interface of fifteen operations and its
// implementation over one system socket. Every failure throws CBlockingSocketException naming the
// failed call. Waits are given in seconds and are bounded; sends never raise SIGPIPE.
#pragma once

#include <atomic>
#include <cstdint>

#include "SysUtils/BlockingSocketException.h"
#include "SysUtils/SockAddr.h"
#include "SysUtils/SocketHandle.h"

namespace nsSocket {

// Socket types for Create.
constexpr int32_t kSockStream = 1;
constexpr int32_t kSockDgram = 2;

class IBlockingSocket {
 public:
  virtual ~IBlockingSocket() = default;
  // A new, empty socket object of the same kind, on the heap (the caller deletes it).
  virtual IBlockingSocket* CreateInstance() const = 0;
  virtual void Create(int32_t type) = 0;
  virtual void Connect(const CSockAddr& address) = 0;
  virtual void Bind(const CSockAddr& address) = 0;
  virtual void Listen() = 0;
  // Closes without reporting failures.
  virtual void Cleanup() = 0;
  // Accepts into the client object; false when the wait was ended by closing this socket.
  virtual bool Accept(IBlockingSocket& client, CSockAddr& address) = 0;
  virtual void Close() = 0;
  // Every byte, with a wait of at most seconds before each send; the count sent.
  virtual int32_t Write(const void* buffer, int32_t length, int32_t seconds) = 0;
  // One receive after a wait of at most seconds; 0 when the peer closed.
  virtual int32_t Receive(void* buffer, int32_t length, int32_t seconds) = 0;
  virtual void GetSockAddr(CSockAddr& address) = 0;
  virtual SOCKET GetSocket() const = 0;
  // Readable now, without waiting.
  virtual bool IsReadable() = 0;
  // The first IPv4 address of the host name, with the port.
  virtual CSockAddr GetHostByName(const AnsiString& host, int32_t port) = 0;
  virtual AnsiString GetHostByAddr(const CSockAddr& address) = 0;
};

class CBlockingSocket : public IBlockingSocket {
 public:
  CBlockingSocket();
  // Closes the socket as Cleanup does.
  ~CBlockingSocket() override;
  CBlockingSocket(const CBlockingSocket&) = delete;
  CBlockingSocket& operator=(const CBlockingSocket&) = delete;

  IBlockingSocket* CreateInstance() const override;
  void Create(int32_t type) override;
  void Connect(const CSockAddr& address) override;
  void Bind(const CSockAddr& address) override;
  void Listen() override;
  void Cleanup() override;
  bool Accept(IBlockingSocket& client, CSockAddr& address) override;
  // A listening socket is shut down first, which ends an Accept waiting on another thread.
  void Close() override;
  int32_t Write(const void* buffer, int32_t length, int32_t seconds) override;
  int32_t Receive(void* buffer, int32_t length, int32_t seconds) override;
  void GetSockAddr(CSockAddr& address) override;
  SOCKET GetSocket() const override { return socket_.load(); }
  bool IsReadable() override;
  CSockAddr GetHostByName(const AnsiString& host, int32_t port) override;
  AnsiString GetHostByAddr(const CSockAddr& address) override;

  // One send after a wait of at most seconds for writability; the count the system took.
  int32_t Send(const void* buffer, int32_t length, int32_t seconds);

 private:
  // The descriptor for system calls: an invalid one while no socket is held.
  int Fd() const;

  std::atomic<SOCKET> socket_{0};  // 0: none; Close may come from another thread
};

}  // namespace nsSocket
