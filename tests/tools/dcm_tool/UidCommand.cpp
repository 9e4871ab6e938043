// dcm_tool uid COUNT [ROOT]: makes COUNT new UIDs, one per line, under the built-in root or under
// ROOT (set through the root setting, enciphered as the configuration would hold it). Exit code 1
// when a UID could not be made.
#include <cstdlib>
#include <string>

#include "DicomSet/UIDGenerator.h"
#include "DicomSet/UIDSettings.h"
#include "SysUtils/CipherKey.h"
#include "ToolCommand.h"

static tool::ToolCommand uid("uid", "COUNT [ROOT]", [](const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return 2;
  const long count = std::strtol(args[0].c_str(), nullptr, 10);
  if (args.size() == 2) {
    LUIDSettings& settings = LUIDSettings::Instance();
    settings.SetEncipheredRoot(LCipherKey(settings.RootKeyText()).StringEncrypt(AnsiString(args[1])));
  }
  std::string out;
  for (long i = 0; i < count; ++i) {
    const AnsiString made = GenerateUID();
    if (made.empty()) return 1;
    out += made + "\n";
  }
  tool::WriteStdout(out);
  return 0;
});
