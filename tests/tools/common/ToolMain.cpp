#include "ToolCommand.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "SysUtils/Log.h"

namespace tool {

std::map<std::string, CommandInfo>& Registry() {
  static std::map<std::string, CommandInfo> registry;
  return registry;
}

std::string ReadAllStdin() {
  std::ostringstream buffer;
  buffer << std::cin.rdbuf();
  return buffer.str();
}

void WriteStdout(const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tool

namespace {

// The tools report log records on standard error, where checks and people read them, rather than
// in a log folder beside the tool.
class StderrSink final : public LLogSink {
 public:
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    const AnsiString line = WideString(tag + u" [" + WideString(static_cast<int>(level)) + u"] " + text).ToUtf8();
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stderr, "%s\n", line.c_str());
  }

 private:
  std::mutex mutex_;
};

}  // namespace

static int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", program);
  for (const auto& [name, info] : tool::Registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), info.usage.c_str());
  return 2;
}

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  static StderrSink sink;
  SetLogSink(&sink);
  if (argc < 2) return Usage(argv[0]);
  auto it = tool::Registry().find(argv[1]);
  if (it == tool::Registry().end()) return Usage(argv[0]);
  try {
    return it->second.run(std::vector<std::string>(argv + 2, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
    return 1;
  }
}
