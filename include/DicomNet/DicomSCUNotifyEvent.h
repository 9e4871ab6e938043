// LDicomSCUNotifyEvent: what the requestor side hands back to its user while a query runs.
#pragma once

#include <cstdint>

#include "SysUtils/Strings.h"

namespace dicom {
class DIMSESetHandle;
}

class LDicomSCUNotifyEvent {
 public:
  // One call per C-FIND response that carries an identifier; the identifier lives only during
  // the call.
  virtual void OnFindResponse(AnsiString sopClassUID, dicom::DIMSESetHandle* identifier) = 0;
  // Progress texts and sub-operation counts of retrieve services; nothing sends them yet.
  virtual void OnProgress(const AnsiString& text, void* context) = 0;
  virtual void OnSubOperations(uint16_t remaining, uint16_t completed, uint16_t failed, uint16_t warning, bool* cancel) = 0;

 protected:
  ~LDicomSCUNotifyEvent() = default;
};
