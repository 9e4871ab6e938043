#include "ToolCommand.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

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

static int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", program);
  for (const auto& [name, info] : tool::Registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), info.usage.c_str());
  return 2;
}

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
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
