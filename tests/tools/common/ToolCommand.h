// Sub-command registry of the small command-line tools used by tests and acceptance checks.
// Each sub-command lives in its own source file and registers itself with a static
// ToolCommand object, so a new sub-command never touches another file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tool {

// Arguments after the sub-command name. Returns the process exit code.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct CommandInfo {
  std::string usage;
  CommandFn run;
};

std::map<std::string, CommandInfo>& Registry();

struct ToolCommand {
  ToolCommand(const std::string& name, const std::string& usage, CommandFn fn) {
    Registry()[name] = CommandInfo{usage, std::move(fn)};
  }
};

// Whole standard input as bytes, and bytes to standard output (binary safe).
std::string ReadAllStdin();
void WriteStdout(const std::string& bytes);
std::string ReadFileBytes(const std::string& path);

}  // namespace tool
