/*
 * Hands log records to a callback, fetching each from the logger's ring by the slot number that
 * arrives as a message or a direct call.
 */
#include "SysUtils/LoggerWnd.h"

LLoggerWnd::~LLoggerWnd() {
  // Detached before the window goes, so the logger stops picking this viewer for new records.
  logger_.DetachViewer(this);
  Destroy();
}

LRESULT LLoggerWnd::OnRecord(WPARAM slot, LPARAM) {
  // Loaded once, so the null test and the call use the same pointer.
  LLogRecordNotifyEvent* callback = callback_.load();
  if (!callback) return 0;
  // A copy: writers may refill the slot while the callback reads.
  const LLogRecord record = logger_.RingRecord(static_cast<uint32_t>(slot % LFileLogger::kRingSize));
  callback->OnLogRecord(&record);
  return 0;
}

LRESULT LLoggerWnd::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == kRecordMessage) return OnRecord(wParam, lParam);
  return LWnd::WindowProc(message, wParam, lParam);
}
