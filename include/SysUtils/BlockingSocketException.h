// nsSocket::CBlockingSocketException: what every failure of the blocking socket classes throws. It
// keeps the system's error code, taken when it is built, and a message naming the failed call;
// its full text is "<message> error <error text>", or "<message> error" when the code is 0. It is
// a standard exception too, whose what() is the full text in UTF-8.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "SysUtils/Strings.h"

namespace nsSocket {

class CBlockingSocketException : public std::runtime_error {
 public:
  // The code is the calling thread's last system error.
  explicit CBlockingSocketException(const WideString& message);
  CBlockingSocketException(const WideString& message, int32_t code);
  // A failure that has its own error text (name look-ups): "(code)text" takes the system text's place.
  CBlockingSocketException(const WideString& message, int32_t code, const WideString& errorText);
  ~CBlockingSocketException() override = default;

  // The full text.
  virtual WideString GetErrorMessage() const;
  // The full text into the buffer of length characters (cut to fit, always terminated); true.
  virtual bool GetErrorMessage(char16_t* buffer, uint32_t length) const;

  int32_t Code() const { return code_; }
  const WideString& Message() const { return message_; }

 private:
  CBlockingSocketException(const WideString& message, int32_t code, const WideString& fullError, bool);
  static WideString FullText(const WideString& message, int32_t code, const WideString& errorText);

  int32_t code_;
  WideString message_;
  WideString text_;
};

}  // namespace nsSocket
