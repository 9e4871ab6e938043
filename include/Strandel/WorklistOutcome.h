// LWorklistOutcome: what became of the sources one worklist query asked. A device told "no
// patients" must have been told so by a source that answered: when every source asked failed the
// query is a failure, and the host hears which source failed and why.
#pragma once

#include <cstdint>
#include <vector>

#include "SysUtils/Strings.h"

class LWorklistOutcome {
 public:
  struct Source {
    WideString name;     // as the host shows it
    WideString failure;  // empty: the source answered (with rows or without)
  };

  void Answered(const WideString& source);
  void Failed(const WideString& source, const WideString& reason);

  const std::vector<Source>& Sources() const { return sources_; }
  bool AnyFailed() const;
  // At least one source was asked and none of them answered.
  bool AllFailed() const;
  // The final status of the device's query: Unable to Process (0xC000) when every source asked
  // failed, else Success (what came is answered).
  uint16_t DeviceStatus() const;
  // The host's text (message 330) naming each failed source with its reason; empty when none failed.
  WideString FailureText() const;

 private:
  std::vector<Source> sources_;
};
