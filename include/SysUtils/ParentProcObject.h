// LParentProcObject: the parent of the one-connection-per-process server mode. It owns the process
// table, keeps at least the minimum number of children running (started with the configured
// command line), makes sure one child listens at all times, and recycles children that outlive
// the lifetime limit. The children report to its hidden window (NetProcMessages.h); its timer
// scans the table.
//
// Only processes that run the child program are ever ended by force: a process id in the shared
// table is not trusted to name one of our children.
//
// Create it on the thread that runs the parent program's message loop.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "SysUtils/CriticalSection.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/MutexObject.h"
#include "SysUtils/Wnd.h"

class LProcessTable;

class LParentProcObject : public LWnd {
 public:
  static constexpr uintptr_t kScanTimer = 1;

  struct Settings {
    WideString serviceName;
    // Starts one child (program and arguments, split as Windows programs split them).
    WideString childCommandLine;
    int32_t minChildren = 2;
    // Longest time a child may listen, stay suspended or spend on one connection.
    int32_t lifetimeSeconds = 3600;
    uint32_t scanInterval = 1000;  // milliseconds between table scans
  };

  // Throws std::runtime_error when the service has a parent already, or the table or the window
  // cannot be made.
  explicit LParentProcObject(const Settings& settings);
  // Stops the scans, ends every child still listed, and removes the table.
  ~LParentProcObject() override;

  const char* ClassName() const override { return "LParentProcObject"; }
  // One scan of the table: forced ends, lifetime checks, a listener when none is left, and the
  // minimum number of children.
  void OnTimer();

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  // What the parent remembers of a child it asked to close.
  struct CloseRequest {
    LDateTime asked;
    int32_t failures = 0;
  };

  void ClearFailProc();
  void CloseOverTimeProc();
  void CloseChild(int32_t entry, const char16_t* reason);
  void PrepareListener();
  void KeepMinimum();
  bool StartChild();
  bool IsOurChild(uint32_t pid) const;
  void OnChildMessage(uint32_t message, uint32_t pid, int32_t entry);

  const Settings settings_;
  LMutexObject mutex_;
  std::unique_ptr<LProcessTable> table_;
  LCriticalSection lock_;
  // 1 starting, 2 without a listener, 4 a listener is prepared.
  int32_t serviceState_ = 1;
  int32_t watchedEntry_ = -1;  // the entry of the listener the parent prepared last
  uint32_t watchedPid_ = 0;
  std::map<uint32_t, CloseRequest> closing_;
  std::string childProgram_;  // the path the child processes run, for the force checks
};
