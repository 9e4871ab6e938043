// LLoggerWnd: the optional viewer of a file logger. Attached to a logger, it is told of every
// record by message 1725 carrying the record's ring slot (wParam), posted so that the writing
// thread never waits for the viewer; handling it, the window passes that record to its callback.
// A viewer whose window does not exist yet is called directly by the writing thread instead.
//
// The callback gets a copy of the slot taken when the message is handled: a slot that 500 later
// records have overwritten meanwhile shows the later record. Records of one thread arrive in their
// order; the posts of two threads writing at the same moment may arrive either way round.
#pragma once

#include <atomic>
#include <cstdint>

#include "SysUtils/FileLogger.h"
#include "SysUtils/Wnd.h"

class LLogRecordNotifyEvent {
 public:
  virtual ~LLogRecordNotifyEvent() = default;
  // The record is valid during the call.
  virtual void OnLogRecord(const LLogRecord* record) = 0;
};

class LLoggerWnd : public LWnd {
 public:
  static constexpr uint32_t kRecordMessage = 1725;

  // The viewer of the logger's ring; attach it with LFileLogger::SetViewer.
  explicit LLoggerWnd(LFileLogger& logger = LFileLogger::Instance()) : logger_(logger) {}
  // Detaches itself from the logger first.
  ~LLoggerWnd() override;

  const char* ClassName() const override { return "LLoggerWnd"; }

  // Not owned; may be null.
  void SetCallback(LLogRecordNotifyEvent* callback) { callback_.store(callback); }
  // The handler of message 1725: passes the record of the ring slot to the callback; 0.
  LRESULT OnRecord(WPARAM slot, LPARAM lParam);

 protected:
  LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;

 private:
  LFileLogger& logger_;
  std::atomic<LLogRecordNotifyEvent*> callback_{nullptr};
};
