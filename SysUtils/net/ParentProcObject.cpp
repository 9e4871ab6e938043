/*
 * Keeps a pool of child processes for one service and appoints one of them to listen for the next
 * connection. Parent and children share a table in shared memory for their state and use window
 * messages for events; the messages and the scan timer both work under one lock. A timer pass asks
 * outdated children to close, appoints a listener when none is left, and then fills the pool up to
 * its minimum. Closing goes in steps: first a message, after a grace period a kill, with the open
 * requests kept in closing_ by process id until the process is gone.
 */
#include "SysUtils/ParentProcObject.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/Processes.h"
#include "platform/ProcessControl.h"
#include "platform/Processes.h"

#include "NetProcMessages.h"
#include "ProcessTable.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;
// How long a child has to end after it was asked to, before it is ended by force.
constexpr double kCloseGraceSeconds = 5.0;
constexpr int32_t kForceFailuresAllowed = 3;

// The day values are subtracted and scaled to seconds: a difference of 0.001 day gives 86.4.
double SecondsSince(const LDateTime& time) { return (LDateTime::Now().Value() - time.Value()) * kSecondsPerDay; }

WideString Pid(uint32_t pid) { return WideString(static_cast<unsigned>(pid)); }

}  // namespace

// The order of the steps matters. The child's program path comes first because IsOurChild compares
// against it before a kill. The timer starts last, when the window and the table that OnTimer
// works on exist.
LParentProcObject::LParentProcObject(const Settings& settings) : settings_(settings) {
  const std::vector<WideString> args = SplitCommandLine(settings_.childCommandLine);
  if (args.empty()) throw std::runtime_error("The command line of the child processes is empty!");
  childProgram_ = ToOsPath(args[0]);
  // The mutex is taken before the table is created, because Create clears the shared block and
  // would wipe the entries of a parent already running. BlockName trims and upper-cases, so "demo"
  // and "DEMO " count as the same service here.
  if (!mutex_.Create(LProcessTable::BlockName(settings_.serviceName) + u" Parent"))
    throw std::runtime_error("The service has a parent process already: " + settings_.serviceName.ToUtf8());
  if (!CreateHidden()) throw std::runtime_error("The window of the parent process cannot be created!");
  table_ = LProcessTable::Create(settings_.serviceName);
  // Children find the parent's window through the table header, so it is set before the first
  // timer pass can start a child.
  table_->SetParentWindow(Handle());
  StartTimer(kScanTimer, settings_.scanInterval);
}

LParentProcObject::~LParentProcObject() {
  try {
    StopTimer(kScanTimer);
    // Scans and child messages are kept out while the entries are collected and the children
    // ended.
    LCriticalSectionHold locked(lock_);
    std::vector<uint32_t> children;
    for (int32_t i = 0; i < LProcessTable::kEntries; ++i) {
      const uint32_t pid = table_->ProcessId(i);
      if (pid == 0) continue;
      children.push_back(pid);
      // All children are told before any is waited for, so they end side by side.
      PostMessage(table_->ChildWindow(i), netproc::kChildClosed, 0, 0);
    }
    // The children end at once when told; those that cannot hear are ended by force.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The two seconds are one allowance for all children together. If the first one uses them up,
    // the others are checked once and killed without further waiting.
    for (uint32_t pid : children) {
      while (platform::ProcessExists(pid) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (platform::ProcessExists(pid) && IsOurChild(pid)) platform::KillProcess(pid);
    }
  } LOG_CATCH_ALL(u"LParentProcObject::~LParentProcObject")
  Destroy();
}

// The system can give the id of an ended process to another program, so a live id alone proves
// nothing. The program path must match too before a kill.
bool LParentProcObject::IsOurChild(uint32_t pid) const {
  return platform::ProcessExists(pid) && platform::ProcessProgramPath(pid) == childProgram_;
}

LRESULT LParentProcObject::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case netproc::kChildStarted:
    case netproc::kChildClosed:
    case netproc::kChildServing:
    case netproc::kChildSuspended:
      // A child sends its process id in wParam and the index of its table entry in lParam.
      OnChildMessage(message, static_cast<uint32_t>(wParam), static_cast<int32_t>(lParam));
      return 0;
    case WM_TIMER:
      if (wParam == kScanTimer) OnTimer();
      return 0;
    default:
      return LWnd::WindowProc(message, wParam, lParam);
  }
}

void LParentProcObject::OnChildMessage(uint32_t message, uint32_t pid, int32_t entry) {
  LCriticalSectionHold locked(lock_);
  const WideString id = u"ID: " + Pid(pid);
  switch (message) {
    case netproc::kChildStarted:
      Log(0, u"NetProcObject", id + u" Process has been initiated");
      // PrepareListener watches a reserved entry with process id 0 when it has to start a new
      // child. The first message from that entry supplies the missing id.
      if (entry == watchedEntry_ && watchedPid_ == 0) watchedPid_ = pid;
      if (serviceState_ == 1) serviceState_ = 2;
      break;
    case netproc::kChildClosed:
      Log(0, u"NetProcObject", id + u" Process has closed");
      // A child that reports its end needs no kill, so its close request is dropped here.
      closing_.erase(pid);
      // Only the end of the watched listener resets the watch; other children come and go without
      // touching it. The next timer pass finds no listener and appoints one.
      if (pid == watchedPid_) {
        Log(0, u"NetProcObject", u"Service has shut down");
        serviceState_ = 2;
        watchedPid_ = 0;
        watchedEntry_ = -1;
      }
      break;
    case netproc::kChildServing:
      Log(0, u"NetProcObject", id + u" Process is to perform operations");
      // The listener took its one connection: the next connection needs the next listener now.
      if (serviceState_ == 4) PrepareListener();
      break;
    case netproc::kChildSuspended:
      Log(0, u"NetProcObject", id + u" Process has been suspended");
      break;
    default:
      break;
  }
}

// The closing steps come before the search for a listener, so one that was just asked to close is
// replaced in the same pass. KeepMinimum runs last and so counts an entry that PrepareListener has
// just reserved.
void LParentProcObject::OnTimer() {
  LCriticalSectionHold locked(lock_);
  try {
    ClearFailProc();
    int32_t suspended = -1, listening = -1, serving = -1;
    for (int32_t i = 0; i < LProcessTable::kEntries; ++i) {
      if (table_->ProcessId(i) == 0) continue;
      switch (table_->GetState(i)) {
        case LProcessTable::kSuspended:
          // The smallest stamp is the oldest; on equal stamps the lower entry stays chosen.
          if (suspended < 0 || table_->Stamp(i).Value() < table_->Stamp(suspended).Value()) suspended = i;
          break;
        case LProcessTable::kListening:
          listening = i;
          break;
        case LProcessTable::kServing:
          // The latest serving child is looked up for the log line only; the lifetime check below
          // goes through the serving children itself.
          if (serving < 0 || table_->Stamp(i).Value() > table_->Stamp(serving).Value()) serving = i;
          break;
        default:
          break;
      }
    }
    if (suspended >= 0)
      Log(2, u"LParentProcObject::OnTimer", u"找到挂起的最早时间进程ID,PID:" + Pid(table_->ProcessId(suspended)));
    if (listening >= 0) Log(2, u"LParentProcObject::OnTimer", u"找到正在监听的ID,PID:" + Pid(table_->ProcessId(listening)));
    if (serving >= 0)
      Log(2, u"LParentProcObject::OnTimer", u"找到正在执行任务的最晚时间的进程ID,PID:" + Pid(table_->ProcessId(serving)) +
                                                u",Executetime:" + table_->Stamp(serving).ToString());
    const double lifetime = settings_.lifetimeSeconds;
    if (listening >= 0 && SecondsSince(table_->Stamp(listening)) > lifetime)
      CloseChild(listening, u"关闭正在监听的进程，已超过生存期,PID:");
    if (suspended >= 0 && SecondsSince(table_->Stamp(suspended)) > lifetime)
      CloseChild(suspended, u"关闭最早挂起的的进程，已超过生存期,PID:");
    // Each serving child over its lifetime is asked to close, whereas of the suspended ones only
    // the oldest is, so an idle pool shrinks by at most one suspended child per pass.
    for (int32_t i = 0; i < LProcessTable::kEntries; ++i) {
      if (table_->ProcessId(i) != 0 && table_->GetState(i) == LProcessTable::kServing &&
          SecondsSince(table_->Stamp(i)) > lifetime)
        CloseChild(i, u"关闭执行一次任务的开始时间超过生存期的进程,PID:");
    }
    CloseOverTimeProc();
    bool anyListener = false;
    // A reserved entry without a process id counts as a listener, which prevents a second
    // reservation while the new child is still starting. closing_ never holds id 0, because
    // CloseChild turns it away.
    for (int32_t i = 0; i < LProcessTable::kEntries && !anyListener; ++i)
      anyListener = table_->GetState(i) == LProcessTable::kListening && !closing_.count(table_->ProcessId(i));
    if (!anyListener) PrepareListener();
    KeepMinimum();
  } LOG_CATCH_ALL(u"LParentProcObject::OnTimer")
}

// Drops the requests whose process is gone and tries another kill on those that reached the
// failure limit. It runs at the start of a pass, so kills from the previous pass have had time to
// take effect.
void LParentProcObject::ClearFailProc() {
  for (auto it = closing_.begin(); it != closing_.end();) {
    const uint32_t pid = it->first;
    if (it->second.failures >= kForceFailuresAllowed && IsOurChild(pid)) {
      Log(2, u"LParentProcObject::ClearFailProc",
          u"Forcibly closed by the primary process fails three or more closed sub-process, safe forced to close again! ProcessID:" +
              Pid(pid));
      platform::KillProcess(pid);
    }
    // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
    it = platform::ProcessExists(pid) ? std::next(it) : closing_.erase(it);
  }
}

void LParentProcObject::CloseChild(int32_t entry, const char16_t* reason) {
  const uint32_t pid = table_->ProcessId(entry);
  // A second request for the same process is ignored. Otherwise each pass would renew the time of
  // asking and the grace period would never run out.
  if (pid == 0 || closing_.count(pid)) return;
  Log(2, u"LParentProcObject::OnTimer", reason + Pid(pid));
  PostMessage(table_->ChildWindow(entry), netproc::kChildClosed, 0, 0);
  closing_[pid] = CloseRequest{LDateTime::Now(), 0};
}

void LParentProcObject::CloseOverTimeProc() {
  // A request made 4 seconds ago is left alone, one made 6 seconds ago leads to a kill. Nothing is
  // erased here; ClearFailProc or the child's closing message removes the request.
  for (auto& [pid, request] : closing_) {
    if (!platform::ProcessExists(pid) || SecondsSince(request.asked) < kCloseGraceSeconds) continue;
    Log(2, u"LParentProcObject::CloseOverTimeProc",
        u"Notice the end of the process fails, the main process executed or forced to close out the task child process monitoring!ProcessID:" +
            Pid(pid));
    // An id that no longer runs the child program is not killed, but counts as a failure like a
    // kill that did not succeed.
    if (!IsOurChild(pid) || !platform::KillProcess(pid)) {
      if (++request.failures >= kForceFailuresAllowed)
        Log(2, u"LParentProcObject::CloseOverTimeProc", u"Forced off the child process three failed!ProcessID:" + Pid(pid));
    }
  }
}

// Reuses the idle child with the oldest stamp and starts a new one only when no idle child is
// left. Both OnTimer and OnChildMessage call it with the lock held.
void LParentProcObject::PrepareListener() {
  int32_t chosen = -1;
  for (int32_t i = 0; i < LProcessTable::kEntries; ++i) {
    const uint32_t pid = table_->ProcessId(i);
    // Children that have started and were never asked to listen are idle like suspended ones.
    const uint32_t state = table_->GetState(i);
    if (pid == 0 || closing_.count(pid) || (state != LProcessTable::kSuspended && state != LProcessTable::kStarted)) continue;
    if (chosen < 0 || table_->Stamp(i).Value() < table_->Stamp(chosen).Value()) chosen = i;
  }
  if (chosen < 0) {
    for (int32_t i = 0; i < LProcessTable::kEntries && chosen < 0; ++i)
      if (table_->ProcessId(i) == 0 && table_->GetState(i) == LProcessTable::kFree) chosen = i;
  }
  if (chosen < 0) {
    Log(2, u"LParentProcObject::PrepareListener", u"The process has been exhausted, no longer be able to enable the new process listener!");
    return;
  }
  // The new stamp starts the lifetime over. With its old stamp a long suspended child would be
  // closed as an outdated listener at the next pass.
  table_->SetStamp(chosen, LDateTime::Now());
  table_->SetState(chosen, LProcessTable::kListening);
  watchedEntry_ = chosen;
  watchedPid_ = table_->ProcessId(chosen);
  serviceState_ = 4;
  if (watchedPid_ == 0) {
    // A new child takes the reserved entry and listens by itself.
    StartChild();
    return;
  }
  // A running child does not learn of its new role from the table alone; the message sets it to
  // work.
  PostMessage(table_->ChildWindow(chosen), netproc::kStartListening, 0, 0);
  Log(0, u"NetProcObject", u"ID: " + Pid(watchedPid_) + u" Process is listening");
}

bool LParentProcObject::StartChild() { return CmdExcute(settings_.childCommandLine, false); }

// First brings the table in line with the processes that really run, then starts what is missing.
// Reserved entries count as children, so a child still on its way is not started twice.
void LParentProcObject::KeepMinimum() {
  std::vector<uint32_t> running;
  GetProcessIdList(running);
  int32_t children = 0;
  for (int32_t i = 0; i < LProcessTable::kEntries; ++i) {
    const uint32_t pid = table_->ProcessId(i);
    if (pid != 0 && std::find(running.begin(), running.end(), pid) == running.end()) {
      // Passing the id makes Release free the entry only if it still belongs to the ended process.
      table_->Release(i, pid);  // ended without a word
      continue;
    }
    // An entry reserved for a child that never came is given up after the lifetime.
    if (pid == 0 && table_->GetState(i) != LProcessTable::kFree) {
      if (SecondsSince(table_->Stamp(i)) > settings_.lifetimeSeconds) {
        table_->Release(i, 0);
        continue;
      }
    }
    if (pid != 0 || table_->GetState(i) != LProcessTable::kFree) ++children;
  }
  // With a minimum of 5 and 3 counted, two children are started, with a pause of 100 ms between
  // them and none before the first.
  for (bool first = true; children < settings_.minChildren; first = false) {
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A failed start ends the loop instead of being repeated at once; the next pass tries again.
    if (!StartChild()) break;
    ++children;
  }
  Log(0, u"ParentProcObject", u"Number of current sub-process activities:" + WideString(children));
}
