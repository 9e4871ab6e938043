// nsSocket::CHttpBlockingSocket: a blocking socket with a read buffer of its own for protocols
// read in lines; every operation is the base's.
#pragma once

#include <memory>

#include "SysUtils/BlockingSocket.h"

namespace nsSocket {

class CHttpBlockingSocket : public CBlockingSocket {
 public:
  static constexpr uint32_t kReadBufferSize = 1000;

  CHttpBlockingSocket() : readBuffer_(new char[kReadBufferSize]) {}

 private:
  std::unique_ptr<char[]> readBuffer_;
};

}  // namespace nsSocket
