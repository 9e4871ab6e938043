/*
 * Runs the listener of one child: the constructor binds with retries, Execute accepts until one
 * connection is taken, and Serve drives the notify until that socket closes. Progress is recorded
 * in the shared process table and posted to the parent's window. StopListening may shut the
 * listening socket down from another thread while Execute waits in Accept, so closing it and
 * shutting it down both happen under listenMutex_.
 */
#include "NetTCPServerThread.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "SysUtils/Log.h"
#include "SysUtils/MessageLoop.h"
#include "NetProcMessages.h"
#include "platform/ProcessIdentity.h"
#include "platform/SocketCalls.h"

LNetTCPServerThread::LNetTCPServerThread(const LSocketParams& params, LNetServerNotifyEvent* notify,
                                         std::shared_ptr<LProcessTable> table, int32_t entry)
    : notify_(notify), table_(std::move(table)), entry_(entry) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto handle = std::make_unique<LSocketHandle>(4321);
    try {
      // The socket is created ahead of Listen because port reuse must be set before the bind.
      handle->CreateSocket();
      // The children of a service listen on one port, and a listener being replaced may still
      // hold it while its successor binds.
      netsys::SetReusePort(handle->Socket());
      handle->Listen(params);
      listen_ = std::move(handle);
      break;
    } catch (const std::exception& e) {
      // The limit is checked only after a failure: one at 5.9 seconds still sleeps and tries again
      // at about 6.2.
      if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(5999)) throw std::runtime_error(e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } catch (...) {
      throw std::runtime_error("An unknown exception error!");
    }
  }
  if (LogLevelEnabled(1)) Log(0, u"NetProcObject", u"Enabled and listens ...");
}

LNetTCPServerThread::~LNetTCPServerThread() {
  try {
    StopEvent().Set();
    CloseListen();
    if (LogLevelEnabled(1)) Log(0, u"NetProcObject", u"Close the release of occupied resources!");
    // This is sent after a served connection too, not only after a requested stop.
    TellParent(netproc::kChildSuspended);
  } LOG_CATCH_ALL(u"LNetTCPServerThread::~LNetTCPServerThread")
}

void LNetTCPServerThread::CloseListen() {
  std::lock_guard<std::mutex> lock(listenMutex_);
  listen_.reset();
}

void LNetTCPServerThread::StopListening() {
  // Terminate comes first, so that an accept woken by the shutdown finds the flag set and the loop
  // ends.
  Terminate();
  std::lock_guard<std::mutex> lock(listenMutex_);
  if (listen_) listen_->Shutdown();
}

void LNetTCPServerThread::TellParent(uint32_t message) {
  PostMessage(table_->ParentWindow(), message, platform::CurrentProcessId(), entry_);
}

// Scans the whole table, where this child's own entry is not yet kServing. With 499 others counted
// the connection is taken as the 500th; with 500 it is refused.
int32_t LNetTCPServerThread::ServingLinks(const AnsiString& address) const {
  int32_t links = 0;
  for (int32_t i = 0; i < LProcessTable::kEntries; ++i)
    if (table_->GetState(i) == LProcessTable::kServing && table_->Address(i) == address) ++links;
  return links;
}

void LNetTCPServerThread::Execute() {
  LogFunc(1, 0, u"NetProcObject", u"Waiting for a connection ....");
  while (!IsTerminated()) {
    LSocketHandle* accepted = nullptr;
    try {
      // Only this thread closes the socket, and StopListening only shuts it down: no lock needed.
      accepted = listen_->Accept();
    } LOG_CATCH_ALL(u"LNetTCPServerThread::Execute")
    if (!accepted) {
      if (!IsTerminated()) StopEvent().Wait(10);
      continue;
    }
    std::unique_ptr<LSocketHandle> socket(accepted);
    if (IsTerminated()) break;
    const AnsiString address = socket->Params().address;
    if (ServingLinks(address) >= kMaxLinksPerAddress) {
      Log(1, u"LNetTCPServerThread", WideString(AnsiString("An IP can only support a maximum of 500 parallel links: ") + address));
      // Leaving the iteration destroys the socket, which drops the refused peer while this child
      // goes on listening.
      continue;
    }
    // The address is written before the state, because other children read it as soon as the entry
    // says kServing.
    table_->SetAddress(entry_, address);
    // One connection per process: the next one goes to the next child.
    CloseListen();
    table_->SetState(entry_, LProcessTable::kServing);
    // Posted after the state change, so a parent that looks at the entry on this message finds it
    // serving.
    TellParent(netproc::kChildServing);
    Serve(std::move(socket));
    return;
  }
}

void LNetTCPServerThread::Serve(std::unique_ptr<LSocketHandle> socket) {
  if (!notify_) return;
  try {
    notify_->OnConnect(socket.get());
  } LOG_CATCH_ALL(u"LNetTCPServerThread::OnConnect")
  // The handler may record its own activity here; the table shows it after each call.
  LDateTime active = LDateTime::Now();
  notify_->SetActiveTime(&active);
  while (!socket->Closed()) {
    active = LDateTime::Now();
    table_->SetStamp(entry_, active);
    try {
      notify_->OnReceive(socket.get());
    } catch (const std::exception& e) {
      LogException(e, __FILE__, __LINE__);
    } catch (...) {
      // A std::exception is logged and the connection goes on; anything else ends the loop, and
      // OnDisconnect is still called.
      break;
    }
    table_->SetStamp(entry_, active);
  }
  try {
    notify_->OnDisconnect(socket.get());
  } LOG_CATCH_ALL(u"LNetTCPServerThread::OnDisconnect")
}
