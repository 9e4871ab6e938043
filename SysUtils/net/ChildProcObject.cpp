/*
 * Represents a child process to its parent: it claims an entry in the shared process table,
 * publishes its hidden window there and then acts on the messages posted to that window. Start and
 * stop requests create or shut down a single listener thread, which reports its end through
 * OnThreadFinished. The listener pointer is shared between threads and guarded by listenerMutex_,
 * while the table entry shows the parent what the child is doing. A timer ends the process once
 * the parent is gone.
 */
#include "SysUtils/ChildProcObject.h"

#include <stdexcept>

#include "SysUtils/Log.h"
#include "NetProcMessages.h"
#include "NetTCPServerThread.h"
#include "ProcessTable.h"
#include "platform/MessagePort.h"
#include "platform/ProcessControl.h"
#include "platform/ProcessIdentity.h"

LChildProcObject::LChildProcObject(const WideString& serviceName, const LSocketParams& params,
                                   LNetServerNotifyEvent* notify)
    : serviceName_(serviceName.TrimRight()), params_(params), notify_(notify), pid_(platform::CurrentProcessId()) {
  if (params_.address.empty() || params_.port >= 65535)
    throw std::runtime_error("Network configuration error can not initiate communication services!");
  if (serviceName_.empty()) throw std::runtime_error("The process communication identifies the name can not be empty!");
  if (!notify_) throw std::runtime_error("The notification messages Pointer can not be empty!");
  if (!CreateHidden()) throw std::runtime_error("The window of the child process cannot be created!");
  table_ = LProcessTable::Open(serviceName_);
  entry_ = table_->Claim(pid_);
  if (entry_ < 0) throw std::runtime_error("The list of process management has run out, the process can not be registered!");
  // The window handle goes into the entry before the parent hears of this child, so the parent can
  // answer the start message at once.
  table_->SetChildWindow(entry_, Handle());
  table_->SetStamp(entry_, LDateTime::Now());
  TellParent(netproc::kChildStarted);
  // An entry the parent reserved for a listener, before or while it was taken, means: listen.
  if (!table_->ChangeState(entry_, LProcessTable::kFree, LProcessTable::kStarted) &&
      table_->GetState(entry_) == LProcessTable::kListening)
    StartListening();
  StartTimer(kParentCheckTimer, kParentCheckInterval);
}

LChildProcObject::~LChildProcObject() {
  try {
    TellParent(netproc::kChildClosed);
    StopListening();
    // The listener uses this object as its observer to the end.
    listenerDone_.Wait(LEventObject::INFINITE);
    // The entry is given back only after the wait above, because a running listener still writes
    // its state and stamp.
    if (table_ && entry_ >= 0) table_->Release(entry_, pid_);
  } LOG_CATCH_ALL(u"LChildProcObject::~LChildProcObject")
  Destroy();
}

bool LChildProcObject::HasListener() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  return listener_ != nullptr;
}

void LChildProcObject::TellParent(uint32_t message) {
  if (table_) PostMessage(table_->ParentWindow(), message, pid_, entry_);
}

void LChildProcObject::StartListening() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_) return;
  // Set before the thread starts, so that a kServing written by the listener cannot be overwritten
  // with kListening.
  table_->SetState(entry_, LProcessTable::kListening);
  table_->SetStamp(entry_, LDateTime::Now());
  if (LogLevelEnabled(1)) Log(0, u"TCP", WideString(u"Listening Port:") + WideString(params_.port));
  try {
    auto* listener = new LNetTCPServerThread(params_, notify_, table_, entry_);
    // Observer, pointer and event are all in place before Start. The held mutex makes
    // OnThreadFinished wait until they are, even if the thread ends at once.
    listener->SetNotify(this);
    listener_ = listener;
    listenerDone_.Reset();
    listener->Start();
  } catch (const std::exception& e) {
    // Not listening after all: the parent's next scan finds no listener and asks another child.
    LogException(e, __FILE__, __LINE__);
    table_->SetState(entry_, LProcessTable::kSuspended);
  }
}

void LChildProcObject::StopListening() {
  // The thread object deletes itself, so the lock must cover both the test and the call:
  // OnThreadFinished cannot clear the pointer in between.
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_) listener_->StopListening();
}

void LChildProcObject::OnThreadFinished(LThread*) {
  bool served = false;
  {
    std::lock_guard<std::mutex> lock(listenerMutex_);
    listener_ = nullptr;
    // The listener writes kServing only after taking a connection. One that was stopped earlier
    // leaves another state, and the process stays up for the next start request.
    served = table_->GetState(entry_) == LProcessTable::kServing;
    listenerDone_.Set();
  }
  // One connection per process: once it has been served, the program's loop may end.
  if (served) Post(WM_CLOSE, 0, 0);
}

void LChildProcObject::OnThreadException(const std::exception& e) { LogException(e, __FILE__, __LINE__); }

void LChildProcObject::OnTimer() {
  // The parent is found through the window recorded in the table, which is read again at each
  // tick.
  if (platform::ProcessExists(WindowProcessId(table_->ParentWindow()))) return;
  Log(2, u"LChildProcObject::OnTimer", u"Parent process not found, process will be terminated...");
  EndProcess();
}

void LChildProcObject::EndProcess() {
  // Releasing the entry and telling the parent come first, since nothing can be done once the
  // process has ended.
  table_->Release(entry_, pid_);
  TellParent(netproc::kChildClosed);
  wndsys::CloseMessagePort();
  platform::EndProcessNow(0);
}

LRESULT LChildProcObject::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case netproc::kStartListening:
      StartListening();
      return 0;
    case netproc::kStopListening:
      StopListening();
      TellParent(netproc::kChildSuspended);
      // StopListening only asks the thread to end, so the entry can read kSuspended while the
      // listener is still finishing.
      table_->SetState(entry_, LProcessTable::kSuspended);
      table_->SetStamp(entry_, LDateTime::Now());
      return 0;
    case netproc::kChildClosed:
      // Control must not come back from here, or it would run on into the timer case.
      EndProcess();
    case WM_TIMER:
      if (wParam == kParentCheckTimer) OnTimer();
      return 0;
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    default:
      return LWnd::WindowProc(message, wParam, lParam);
  }
}
