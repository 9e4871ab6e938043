// A client for the socket peer checks: connects to 127.0.0.1:<port> and either sends <bytes> bytes
// (byte i is i % 251) or reads <bytes> bytes into a memory stream. Before connecting it can occupy
// <fill> descriptors so that the socket lands above 1024. Prints one line:
//   "SENT <n> fd=<fd>" / "READ <n> sum=<sum> fd=<fd>" or "ERROR <text> ms=<elapsed> cpu_ms=<cpu>".
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "SysUtils/MemoryStream.h"
#include "SysUtils/SocketHandle.h"

namespace {
long CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000L + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000L;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: socket_probe send|read port bytes timeout_ms fill\n");
    return 64;
  }
  const bool send = std::strcmp(argv[1], "send") == 0;
  const int port = std::atoi(argv[2]);
  const long bytes = std::atol(argv[3]);
  const int timeoutMs = std::atoi(argv[4]);
  const int fill = std::atoi(argv[5]);
  std::vector<int> held;
  for (int i = 0; i < fill; ++i) held.push_back(open("/dev/null", O_RDONLY));
  const auto start = std::chrono::steady_clock::now();
  LSocketHandle handle(4321);
  try {
    LSocketParams p;
    p.address = "127.0.0.1";
    p.port = port;
    p.recvTimeout = timeoutMs;
    p.sendTimeout = timeoutMs;
    handle.Connect(p);
    if (send) {
      std::vector<uint8_t> data(static_cast<size_t>(bytes));
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
      handle.SendBuffer(data.data(), static_cast<uint32_t>(data.size()));
      std::printf("SENT %ld fd=%d\n", bytes, handle.Socket());
    } else {
      LMemoryStream target;
      handle.ReadStream(&target, bytes);
      unsigned long long sum = 0;
      for (long i = 0; i < bytes; ++i) sum += target.Memory()[i];
      std::printf("READ %ld sum=%llu fd=%d\n", bytes, sum, handle.Socket());
    }
    return 0;
  } catch (const std::exception& e) {
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::printf("ERROR %s ms=%ld cpu_ms=%ld\n", e.what(), ms, CpuMs());
    return 2;
  }
}
