// dcm_tool uid COUNT [ROOT]: makes COUNT new UIDs, one per line, under the built-in root or under
// ROOT (set through the root setting, enciphered as the configuration would hold it). Exit code 1
// when a UID could not be made.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "DicomSet/UIDGenerator.h"
#include "DicomSet/UIDSettings.h"
#include "SysUtils/CipherKey.h"
#include "ToolCommand.h"

static tool::ToolCommand uid("uid", "COUNT [ROOT]", "Makes COUNT new UIDs, one a line, under the built-in root or ROOT.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, 2);
  char* end = nullptr;
  const long count = std::strtol(args[0].c_str(), &end, 10);
  if (args[0].empty() || *end != '\0' || count < 0) throw tool::UsageError("COUNT is a number; got '" + args[0] + "'");
  if (args.size() == 2) {
    LUIDSettings& settings = LUIDSettings::Instance();
    settings.SetEncipheredRoot(LCipherKey(settings.RootKeyText()).StringEncrypt(AnsiString(args[1])));
  }
  std::string out;
  for (long i = 0; i < count; ++i) {
    const AnsiString made = GenerateUID();
    if (made.empty()) throw std::runtime_error("a UID could not be made");
    out += made + "\n";
  }
  tool::WriteStdout(out);
  return 0;
});
