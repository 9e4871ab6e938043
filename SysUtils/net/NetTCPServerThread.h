// LNetTCPServerThread: the listener of a child process in the one-connection-per-process server
// mode. It listens on the service's endpoint (the port is shared with the other children of the
// same user), accepts one connection, gives up its listening socket, marks its table entry as
// serving and tells the parent, then drives the notify through the connection and ends. The
// thread object deletes itself like every LThread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "SysUtils/NetServerNotifyEvent.h"
#include "ProcessTable.h"
#include "SysUtils/SocketHandle.h"
#include "SysUtils/Thread.h"

class LNetTCPServerThread : public LThread {
 public:
  // Connections from one address served in parallel by all children together.
  static constexpr int32_t kMaxLinksPerAddress = 500;

  // Listens on the endpoint, retrying for about 6 seconds; throws std::runtime_error with the last
  // listen error after that. The table must outlive the thread (it is shared for that).
  LNetTCPServerThread(const LSocketParams& params, LNetServerNotifyEvent* notify, std::shared_ptr<LProcessTable> table,
                      int32_t entry);
  // Closes the listening socket and tells the parent that this child stopped listening.
  ~LNetTCPServerThread() override;

  const char* ClassName() const override { return "LNetTCPServerThread"; }
  void Execute() override;
  // Ends a waiting accept; a connection already taken is served to its end. Any thread.
  void StopListening();

 private:
  // Under listenMutex_: closes the listening socket.
  void CloseListen();
  void Serve(std::unique_ptr<LSocketHandle> socket);
  int32_t ServingLinks(const AnsiString& address) const;
  void TellParent(uint32_t message);

  LNetServerNotifyEvent* const notify_;
  const std::shared_ptr<LProcessTable> table_;
  const int32_t entry_;
  std::mutex listenMutex_;
  std::unique_ptr<LSocketHandle> listen_;
};
