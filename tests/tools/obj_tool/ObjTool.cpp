// obj_tool: the object stores from the command line, for tests and users.
//   obj_tool [--type TYPE] key < PATHS     the object key of each path line (UTF-8) for the type
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "SysUtils/Log.h"
#include "WebService/CloudPath.h"

namespace {

struct Options {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
  std::string Get(const std::string& name) const {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  }
};

WideString FromUtf8(const std::string& text) {
  WideString w;
  w.AssignUtf8(text.data(), static_cast<int32_t>(text.size()));
  return w;
}

int KeyCommand(const Options& options) {
  const WideString type = FromUtf8(options.Get("type"));
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const AnsiString key = GetCloudPath(FromUtf8(line), type).ToUtf8();
    std::fwrite(key.data(), 1, key.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}

class StderrSink final : public LLogSink {
 public:
  void Write(int32_t level, const WideString& tag, const WideString& text) override {
    std::fprintf(stderr, "%s [%d] %s\n", tag.ToUtf8().c_str(), level, text.ToUtf8().c_str());
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: obj_tool [--type TYPE] [--endpoint URL] [--bucket B] [--key-id ID] [--secret S] COMMAND\n"
               "  key < PATHS        object key of each path line\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  static StderrSink sink;
  SetLogSink(&sink);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0 && i + 1 < argc)
      options.values[arg.substr(2)] = argv[++i];
    else
      options.args.push_back(arg);
  }
  if (options.args.empty()) return Usage();
  const std::string command = options.args[0];
  try {
    if (command == "key") return KeyCommand(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), e.what());
    return 1;
  }
  return Usage();
}
