// obj_tool: the object stores from the command line, for tests and users, through the account
// record the system uses (LObjStorageParam). Exit status 0 on success.
//   obj_tool --type TYPE --endpoint URL --bucket B --key-id ID --secret S COMMAND
//     put FILE KEY | get KEY FILE | exists KEY | rm KEY | url KEY [SECONDS]
//   obj_tool [--type TYPE] key < PATHS     the object key of each path line (UTF-8) for the type
// --debug-folder DIR sets the folder of the debug store (type DEBUG).
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SysUtils/Log.h"
#include "WebService/CloudPath.h"
#include "WebService/DebugFolder.h"
#include "WebService/ObjStorageParam.h"

namespace {

int Usage();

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

std::unique_ptr<LObjStorageParam> Account(const Options& options) {
  LObjParam param;
  param.ObjType = FromUtf8(options.Get("type"));
  param.Domain = FromUtf8(options.Get("endpoint"));
  param.Bucket = FromUtf8(options.Get("bucket"));
  param.AccessKey = FromUtf8(options.Get("key-id"));
  param.AccessSecret = FromUtf8(options.Get("secret"));
  if (!options.Get("debug-folder").empty()) SetDebugFolder(FromUtf8(options.Get("debug-folder")));
  return LObjStorageParam::Create(param);
}

int StoreCommand(const Options& options) {
  const std::vector<std::string>& a = options.args;
  const std::string& command = a[0];
  auto account = Account(options);
  if (command == "exists" && a.size() == 2) return account->FileExists(FromUtf8(a[1])) ? 0 : 1;
  LObjClient* client = account->GetClient();
  if (!client) return 1;
  // The file forms: the object streams between the store and the file, never whole in memory,
  // and a download replaces the file only once complete (a failed get leaves it as it was).
  if (command == "put" && a.size() == 3) return client->PutFile(FromUtf8(a[2]), FromUtf8(a[1]), nullptr) ? 0 : 1;
  if (command == "get" && a.size() == 3) return client->GetFile(FromUtf8(a[1]), FromUtf8(a[2]), nullptr) ? 0 : 1;
  if (command == "rm" && a.size() == 2) return client->DeleteFile(FromUtf8(a[1])) ? 0 : 1;
  if (command == "url" && (a.size() == 2 || a.size() == 3)) {
    const int seconds = a.size() == 3 ? std::stoi(a[2]) : 3600;
    const AnsiString url = client->GetWebUrl(account->Domain, FromUtf8(a[1]), seconds).ToUtf8();
    if (url.empty()) return 1;
    std::printf("%s\n", url.c_str());
    return 0;
  }
  return Usage();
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
               "  put FILE KEY | get KEY FILE | exists KEY | rm KEY | url KEY [SECONDS]\n"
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
    return StoreCommand(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), e.what());
    return 1;
  }
  return Usage();
}
