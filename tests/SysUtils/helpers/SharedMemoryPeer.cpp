// shared_memory_peer NAME: the second process of the shared-memory stream tests. Opens the block
// by name, prints the shared position it finds and the text from the start of the data up to that
// position, then writes "pong" at offset 32 (which leaves the shared position at 36).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "SysUtils/SharedMemoryStream.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    WideString name;
    name.AssignUtf8(argv[1], static_cast<int32_t>(std::strlen(argv[1])));
    LSharedMemoryStream stream(name);
    const uint64_t position = stream.GetPosition();
    std::string text(position, '\0');
    stream.SetPosition(0);
    text.resize(stream.Read(text.data(), static_cast<uint32_t>(text.size())));
    std::printf("%llu %s\n", static_cast<unsigned long long>(position), text.c_str());
    stream.SetPosition(32);
    if (stream.Write("pong", 4) != 4) return 3;
    return 0;
  } catch (const std::exception& e) {
    std::printf("error %s\n", e.what());
    return 1;
  }
}
