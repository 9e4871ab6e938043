// A raw association client for the in-process SCP tests, and the association request it sends.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../SysUtils/SocketTestSupport.h"
#include "TestUids.h"
#include "WireBytes.h"

// A raw association client from 127.0.0.1, or from another loopback address.
class Client {
 public:
  explicit Client(int port, const char* from = nullptr) : fd_(socket_test::ConnectClient(port, from)) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Send(const ByteVector& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // One PDU, or empty when the connection closed first.
  ByteVector Receive(int waitMs = 5000) {
    ByteVector head = Read(6, waitMs);
    if (head.size() < 6) return {};
    const uint32_t length = static_cast<uint32_t>(head[2]) << 24 | head[3] << 16 | head[4] << 8 | head[5];
    return head + Read(length, waitMs);
  }
  bool ClosedWithin(int waitMs) { return socket_test::ClosedByPeer(fd_, waitMs); }

 private:
  ByteVector Read(size_t n, int waitMs) {
    ByteVector out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, waitMs) <= 0) break;
      uint8_t buffer[65536];
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.insert(out.end(), buffer, buffer + got);
    }
    return out;
  }
  int fd_;
};

// echoscu's recorded request, with another called title, calling title or application context,
// and a CT storage context (ID 3) added, and further contexts (IDs 5, 7, ...) in Implicit VR
// Little Endian.
inline ByteVector Request(const char* called = "STORAGE_AE", const char* calling = "ECHOSCU", bool badContext = false,
                          const std::vector<const char*>& more = {}) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/tests/DicomNet/fixtures/echoscu_associate_rq.bin", std::ios::binary);
  ByteVector rq{std::istreambuf_iterator<char>(in), {}};
  std::string title(called);
  title.resize(16, ' ');
  std::copy(title.begin(), title.end(), rq.begin() + 10);
  title = calling;
  title.resize(16, ' ');
  std::copy(title.begin(), title.end(), rq.begin() + 26);
  if (badContext) rq[74 + 4 + 10] = '9';  // "1.2.840.10008.3.1.1.1" becomes "1.2.840.10009..."
  const ByteVector abstract = HexBytes("30 00 00 19") + Ascii(kCT);
  const ByteVector syntax = HexBytes("40 00 00 11") + Ascii("1.2.840.10008.1.2");
  ByteVector context = HexBytes("20 00 00 36 03 00 00 00") + abstract + syntax;
  uint8_t id = 5;
  for (const char* uid : more) {
    const std::string text(uid);
    const ByteVector item = ByteVector{0x30, 0, 0, uint8_t(text.size())} + Ascii(text) + syntax;
    context = context + ByteVector{0x20, 0, 0, uint8_t(item.size() + 4), id, 0, 0, 0} + item;
    id += 2;
  }
  ByteVector body(rq.begin() + 6, rq.end());
  body = body + context;
  const uint32_t n = static_cast<uint32_t>(body.size());
  return ByteVector{1, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)} + body;
}


// The request with another maximum PDU length in its user information.
inline ByteVector WithMaxLength(ByteVector rq, uint32_t maxLength) {
  const ByteVector item = HexBytes("51 00 00 04");
  auto at = std::search(rq.begin(), rq.end(), item.begin(), item.end());
  if (at == rq.end()) return rq;
  at += 4;
  for (int shift = 24; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(maxLength >> shift);
  return rq;
}

// A data set in Implicit VR Little Endian naming an object: its SOP instance, study and series.
inline ByteVector ObjectDataSet(const std::string& instance, const std::string& study = "1.2.3.1",
                                const std::string& series = "1.2.3.2") {
  ByteVector out;
  auto element = [&](uint16_t group, uint16_t number, std::string value) {
    if (value.size() % 2) value.push_back('\0');
    const uint32_t n = static_cast<uint32_t>(value.size());
    out = out + ByteVector{uint8_t(group), uint8_t(group >> 8), uint8_t(number), uint8_t(number >> 8),
                           uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)} + Ascii(value);
  };
  element(0x0008, 0x0016, kCT);
  element(0x0008, 0x0018, instance);
  element(0x0010, 0x0010, "Test^Patient");
  element(0x0020, 0x000D, study);
  element(0x0020, 0x000E, series);
  element(0x0028, 0x0010, "xx");
  return out;
}
