// Sub-command registry of the small command-line tools used by tests and acceptance checks.
// Each sub-command lives in its own source file and registers itself with a static
// ToolCommand object, so a new sub-command never touches another file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils/Stream.h"

namespace tool {

// Arguments after the sub-command name. Returns the process exit code: 0 success, 1 failure, 2 a
// malformed command line.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct CommandInfo {
  std::string usage;
  std::string summary;  // what the command does, for --help
  CommandFn run;
};

std::map<std::string, CommandInfo>& Registry();

struct ToolCommand {
  ToolCommand(const std::string& name, const std::string& usage, CommandFn fn) {
    Registry()[name] = CommandInfo{usage, "", std::move(fn)};
  }
  ToolCommand(const std::string& name, const std::string& usage, const std::string& summary, CommandFn fn) {
    Registry()[name] = CommandInfo{usage, summary, std::move(fn)};
  }
};

// A malformed command line: the tool prints the text and the command's usage, and exits with 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws UsageError unless args holds between min and max arguments.
void RequireArgCount(const std::vector<std::string>& args, size_t min, size_t max);
// Throws UsageError("expected one of CHOICES, got 'VALUE'") unless value is one of the choices.
void RequireChoice(const std::string& value, const std::vector<std::string>& choices);
// Throws std::runtime_error("PATH: <reason>") unless path names a regular file this process can
// read, so a missing file is reported as missing rather than as a format error.
void RequireInputFile(const std::string& path);

// Standard input as a library stream, read in the pieces the caller asks for; nothing is held
// beyond the caller's buffer.
class StdinStream final : public LStream {
 public:
  uint64_t GetPosition() override { return position_; }
  void SetPosition(uint64_t) override {}
  uint64_t GetSize() override { return 0; }
  void SetSize(uint64_t) override {}
  // Fills buffer unless the input ends first; 0 at the end.
  uint32_t Read(void* buffer, uint32_t count) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int32_t StreamType() override { return kFileStreamType; }

 private:
  uint64_t position_ = 0;
};

// Calls consume with consecutive blocks of standard input, each blockSize bytes except the last.
void ForEachStdinBlock(size_t blockSize, const std::function<void(std::string_view block)>& consume);
// Calls consume with each line of standard input (without its "\n").
void ForEachStdinLine(const std::function<void(const std::string& line)>& consume);
// Whole standard input as bytes, in one buffer, for operations that need all of it at once.
std::string ReadAllStdin();
void WriteStdout(std::string_view bytes);
std::string ReadFileBytes(const std::string& path);

}  // namespace tool
