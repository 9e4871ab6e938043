// mutex_holder NAME: creates the named mutex, prints "created" or "exists", then holds it until
// standard input ends or the process is killed. The tests use it as the second process.
#include <cstdio>
#include <cstring>

#include "SysUtils/MutexObject.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  WideString name;
  name.AssignUtf8(argv[1], static_cast<int32_t>(std::strlen(argv[1])));
  LMutexObject mutex;
  std::printf("%s\n", mutex.Create(name) ? "created" : "exists");
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
