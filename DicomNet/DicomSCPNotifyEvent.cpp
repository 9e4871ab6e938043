#include "DicomNet/DicomSCPNotifyEvent.h"

#include "SysUtils/Stream.h"

bool LDicomSCPNotifyEvent::OnDicomStorageEndSCP(AnsiString, LStream* stream, LSocketParams*, const AnsiString&) {
  delete stream;
  return false;
}
