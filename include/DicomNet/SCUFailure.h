// Why an exchange of the requesting side with a remote node failed, in the kinds a user can act on:
// nothing listens at the port, no answer came in time, the answer was no DICOM, the node refused
// the association (a wrong AE title, busy) or broke it off, or it answered the request with a
// failure status.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "SysUtils/Strings.h"

struct LSCUFailure {
  enum class Kind {
    kNone,
    kConnectionRefused,  // nothing listens at the port
    kNoConnection,       // the connection could not be made otherwise (detail: the system's words)
    kNoAnswer,           // the node did not answer within the time-out
    kNotDicom,           // what came back is no DICOM upper-layer answer, or not the one asked for
    kRejected,           // the node refused the association (rejectSource, rejectReason)
    kAborted,            // the node aborted the association
    kClosed,             // the node closed the connection
    kNoContext,          // the node accepted none of the proposed contexts for the service
    kStatus,             // the node answered the request with a failure status (status)
  };
  Kind kind = Kind::kNone;
  AnsiString detail;  // for the log
  uint8_t rejectSource = 0;
  uint8_t rejectReason = 0;
  uint16_t status = 0;
};

// Thrown by LDicomSCUApp's constructor when no association came about.
class LDicomSCUError : public std::runtime_error {
 public:
  LDicomSCUError(const LSCUFailure& failure, const std::string& text) : std::runtime_error(text), failure_(failure) {}
  const LSCUFailure& Failure() const { return failure_; }

 private:
  LSCUFailure failure_;
};
