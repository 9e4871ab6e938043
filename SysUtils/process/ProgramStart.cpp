/*
 * Starts a program from a ready argument list, changes the working folder of the whole process,
 * and has an ended child collected with an optional callback.
 */
#include "SysUtils/ProgramStart.h"

#include <unistd.h>

#include <string>

#include "SysUtils/Paths.h"
#include "platform/Processes.h"

int StartProgram(const std::vector<WideString>& argv, uint32_t& pid) {
  std::vector<std::string> osArgv;
  osArgv.reserve(argv.size());
  for (const WideString& arg : argv) osArgv.push_back(ToOsPath(arg));
  int started = 0;
  const int error = platform::StartProcess(osArgv, started);
  // A failed start leaves 0, which ReapWhenEnded ignores.
  pid = error == 0 ? static_cast<uint32_t>(started) : 0;
  return error;
}

bool SetCurrentFolder(const WideString& folder) { return ::chdir(ToOsPath(folder).c_str()) == 0; }

void ReapWhenEnded(uint32_t pid, std::function<void()> ended) {
  if (pid != 0) platform::ReapInBackground(static_cast<int>(pid), std::move(ended));
}
