// blocking_socket_probe: our socket classes as a peer for Python socket programs on 127.0.0.1.
//   echo PORT SIZE   connect, Write SIZE bytes (i % 251), read them back; prints "ok" or "ERROR ..."
//   accept           listen on a free port, print "port N", accept one connection, print
//                    "peer ADDRESS PORT", answer each received chunk until the peer closes
//   udp COUNT        a UDP receiver window on a free port, print "port N", then one line per
//                    datagram: "from ADDRESS PORT hex-bytes"
// Lines are flushed at once; exit code 0 on success, 2 on a socket exception.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SysUtils/BlockingSocket.h"
#include "SysUtils/UdpSocketWnd.h"

using namespace nsSocket;

namespace {

int Echo(int32_t port, int32_t size) {
  std::vector<char> out(size), in(size);
  for (int32_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
  CBlockingSocket s;
  s.Create(kSockStream);
  s.Connect(CSockAddr("127.0.0.1", port));
  if (s.Write(out.data(), size, 10) != size) return 3;
  int32_t got = 0;
  while (got < size) {
    const int32_t n = s.Receive(in.data() + got, size - got, 10);
    if (n == 0) break;
    got += n;
  }
  std::printf(got == size && in == out ? "ok\n" : "ERROR mismatch after %d bytes\n", got);
  return 0;
}

int Accept() {
  CBlockingSocket server;
  server.Create(kSockStream);
  server.Bind(CSockAddr("127.0.0.1", 0));
  server.Listen();
  CSockAddr bound;
  server.GetSockAddr(bound);
  std::printf("port %d\n", bound.Port());
  std::fflush(stdout);
  CBlockingSocket client;
  CSockAddr peer;
  if (!server.Accept(client, peer)) return 3;
  std::printf("peer %s %d\n", peer.DottedDecimal().c_str(), peer.Port());
  std::fflush(stdout);
  char buffer[4096];
  for (;;) {
    const int32_t n = client.Receive(buffer, sizeof buffer, 10);
    if (n == 0) break;
    client.Write(buffer, n, 10);
  }
  return 0;
}

class Printer : public LUdpSocketNotifyEvent {
 public:
  explicit Printer(int count) : left(count) {}
  void OnUdpReceive(LStream* data, const AnsiString& address, int32_t port) override {
    std::string hex;
    data->SetPosition(0);
    uint8_t b;
    while (data->Read(&b, 1) == 1) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      hex += two;
    }
    std::printf("from %s %d %s\n", address.c_str(), port, hex.c_str());
    std::fflush(stdout);
    if (--left == 0) PostQuitMessage(0);
  }
  int left;
};

int Udp(int count) {
  Printer printer(count);
  LUdpSocketWnd window;
  window.SetNotify(&printer);
  if (!window.Open("127.0.0.1", 0)) return 3;
  std::printf("port %d\n", window.LocalPort());
  std::fflush(stdout);
  LMsg msg;
  while (GetMessage(msg)) DispatchMessage(msg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "echo" && argc == 4) return Echo(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "accept" && argc == 2) return Accept();
    if (mode == "udp" && argc == 3) return Udp(std::atoi(argv[2]));
    return 1;
  } catch (const CBlockingSocketException& e) {
    std::printf("ERROR %s\n", e.what());
    return 2;
  }
}
