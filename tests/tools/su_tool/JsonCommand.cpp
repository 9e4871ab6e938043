// su_tool json [indent]: parses standard input as one JSON value and prints it back, compact or
// indented. Exit 1 (with the failure position on standard error) when the input does not parse.
#include <cstdio>
#include <cstdlib>

#include "SysUtils/JsonNode.h"
#include "ToolCommand.h"

static tool::ToolCommand json("json", "[indent]", "Parses standard input as one JSON value and prints it back, compact or indented.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 0, 1);
  if (!args.empty()) tool::RequireChoice(args[0], {"indent"});
  const std::string input = tool::ReadAllStdin();
  JsonNode* root = JsonParse(input.data(), input.size());
  if (!root) {
    const char* at = JsonGetErrorPtr();
    std::fprintf(stderr, "su_tool json: parse failed at byte %lld\n", at ? static_cast<long long>(at - input.data()) : -1LL);
    return 1;
  }
  char* text = JsonPrint(root, 0, !args.empty());
  JsonDelete(root);
  if (!text) return 1;
  tool::WriteStdout(text);
  std::free(text);
  return 0;
});
