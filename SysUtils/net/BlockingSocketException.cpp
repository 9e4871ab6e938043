/*
 * Builds the exception for a failed socket call from a message, an error code and a readable error
 * text. The constructors all end in the one with the bool, which stores the composed text twice:
 * as UTF-8 for what() and wide for GetErrorMessage.
 */
#include "SysUtils/BlockingSocketException.h"

#include <algorithm>
#include <cerrno>

#include "SysUtils/SystemError.h"

namespace nsSocket {

// errno is read here, so nothing that may change it should run between the failing call and this
// constructor.
CBlockingSocketException::CBlockingSocketException(const WideString& message)
    : CBlockingSocketException(message, errno) {}

CBlockingSocketException::CBlockingSocketException(const WideString& message, int32_t code)
    : CBlockingSocketException(message, code, GetLastErrorTextW(code), true) {}

// A text of our own (a name look-up's) carries its code the way the system's texts do.
CBlockingSocketException::CBlockingSocketException(const WideString& message, int32_t code, const WideString& errorText)
    : CBlockingSocketException(message, code, u"(" + WideString(code) + u")" + errorText, true) {}

CBlockingSocketException::CBlockingSocketException(const WideString& message, int32_t code, const WideString& fullError,
                                                   bool)
    : std::runtime_error(FullText(message, code, fullError).ToUtf8()),
      code_(code),
      message_(message),
      text_(FullText(message, code, fullError)) {}

// Code 0 drops the error text: "connect" becomes "connect error", while code 5 with "(5)denied"
// gives "connect error (5)denied".
WideString CBlockingSocketException::FullText(const WideString& message, int32_t code, const WideString& errorText) {
  if (code == 0) return message + u" error";
  return message + u" error " + errorText;
}

WideString CBlockingSocketException::GetErrorMessage() const { return text_; }

bool CBlockingSocketException::GetErrorMessage(char16_t* buffer, uint32_t length) const {
  if (!buffer || length == 0) return true;
  // One place is kept for the terminator: a length of 4 copies at most 3 characters, and a cut
  // text still returns true.
  const size_t n = std::min<size_t>(text_.size(), length - 1);
  std::copy_n(text_.data(), n, buffer);
  buffer[n] = u'\0';
  return true;
}

}  // namespace nsSocket
