// LChildProcObject: a child process of the one-connection-per-process server mode. It registers in
// its parent's process table, tells the parent it has started, listens when the parent asks (or
// when the parent reserved its entry for a listener), serves one connection on its listener
// thread, and then asks the thread that runs its loop to quit. It ends its process at once when
// the parent asks, and when the parent process is gone (checked every 10 seconds).
//
// Create it on the thread that runs the message loop of the child program.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "SysUtils/EventObject.h"
#include "SysUtils/NetServerNotifyEvent.h"
#include "SysUtils/SocketParams.h"
#include "SysUtils/Thread.h"
#include "SysUtils/Wnd.h"

class LNetTCPServerThread;
class LProcessTable;

class LChildProcObject : public LWnd, public LThreadNotifyEvent {
 public:
  static constexpr uintptr_t kParentCheckTimer = 10;
  static constexpr uint32_t kParentCheckInterval = 10000;

  // Throws std::runtime_error for an endpoint without address or with a port of 65535 and above,
  // an empty service name, a null notify, a missing table or a full one.
  LChildProcObject(const WideString& serviceName, const LSocketParams& params, LNetServerNotifyEvent* notify);
  // Tells the parent, stops listening and waits for a connection being served to end, frees the
  // table entry.
  ~LChildProcObject() override;

  const char* ClassName() const override { return "LChildProcObject"; }
  // True while a listener thread exists.
  bool HasListener();
  int32_t Entry() const { return entry_; }

  // LThreadNotifyEvent, on the listener thread.
  void OnThreadFinished(LThread* thread) override;
  void OnThreadException(const std::exception& e) override;

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  void StartListening();
  void StopListening();
  void OnTimer();
  void TellParent(uint32_t message);
  // Frees the entry, tells the parent and ends the process without unwinding.
  [[noreturn]] void EndProcess();

  const WideString serviceName_;
  const LSocketParams params_;
  LNetServerNotifyEvent* const notify_;
  std::shared_ptr<LProcessTable> table_;
  int32_t entry_ = -1;
  const uint32_t pid_;
  std::mutex listenerMutex_;             // guards listener_ against the thread's own end
  LNetTCPServerThread* listener_ = nullptr;
  LEventObject listenerDone_{true, true};  // set while no listener runs
};
