// LProcessThread: a work item that runs a callback and then counts down a counter shared with its
// sibling items, setting a shared event when the last one is done. Used to run several jobs at
// once on the threads manager and wait for all of them:
//
//   int32_t pending = 3; LEventObject done(true, false); LCriticalSection lock;
//   for (...) LThreadsManager::Instance().Execute(new LProcessThread(Job, &pending, &done, &lock, a, b));
//   done.Wait(LEventObject::INFINITE);
//
// The counter starts at the number of items, the event is manual-reset and not set; the three
// shared objects must live until the event is set.
#pragma once

#include <cstdint>

#include "SysUtils/CriticalSection.h"
#include "SysUtils/EventObject.h"
#include "SysUtils/ExecuteObject.h"
#include "SysUtils/JSON.h"
#include "SysUtils/Vector.h"

class LProcessThread : public LExecuteObject {
 public:
  using Callback = void (*)(LJSON* document, LVector<int32_t>* values, int32_t firstArgument, int32_t secondArgument);

  LProcessThread(Callback callback, int32_t* pending, LEventObject* doneEvent, LCriticalSection* lock,
                 int32_t firstArgument = 0, int32_t secondArgument = 0);
  ~LProcessThread() override = default;

  const char* ClassName() const override { return "LProcessThread"; }
  // Runs the callback (exceptions are logged), then counts the shared counter down.
  void Execute() override;

  // The job's input or output, owned by the item.
  LJSON& Document() { return document_; }
  LVector<int32_t>& Values() { return values_; }

 private:
  Callback callback_;
  LJSON document_;
  LVector<int32_t> values_;
  int32_t* pending_;
  LEventObject* doneEvent_;
  LCriticalSection* lock_;
  int32_t firstArgument_;
  int32_t secondArgument_;
};
