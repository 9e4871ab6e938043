/*
 * Reads the DICOM syntax lists of one named service and its switch for checking the called AE
 * title from Config/DcmConfig.ini; a successful read happens once per object.
 */
#include "Strandel/DcmStoreConfig.h"

#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"

namespace {

void ReadEntries(LIniFileConfig& ini, const WideString& section, std::vector<DcmSyntaxEntry>& entries) {
  LStringList keys;
  ini.ReadSection(section, keys);
  entries.resize(keys.Count());
  for (uint32_t i = 0; i < keys.Count(); ++i) entries[i] = {keys[i], ini.ReadString(section, keys[i], WideString())};
}

}  // namespace

LDcmStoreConfig::LDcmStoreConfig(WideString service, WideString moduleFolder)
    : ServiceName(std::move(service)), moduleFolder_(std::move(moduleFolder)) {}

void LDcmStoreConfig::GetDcmSCPConfig() {
  if (Loaded) return;
  const WideString folder = moduleFolder_.empty() ? ExtractFileDir(GetModulePath()) : moduleFolder_;
  const WideString path = IncludeTrailingBackslash(folder) + u"Config/DcmConfig.ini";
  if (!FileExists(path)) {
    Log(2, u"LDcmStoreConfig::GetDcmSCPConfig", u"Not find the specified file:" + path);
    return;
  }
  LMemoryStream stream(8192);
  stream.LoadFromFile(path);
  stream.SetPosition(0);
  LIniFileConfig ini;
  ini.LoadFromStream(&stream);
  // A service named STORE has its lists in [STORE\AbstractSyntax] and [STORE\TransferSyntax], and
  // its switch in [STORE] itself.
  ReadEntries(ini, ServiceName + u"\\AbstractSyntax", AbstractSyntaxes);
  ReadEntries(ini, ServiceName + u"\\TransferSyntax", TransferSyntaxes);
  CheckCalledAETitle = ini.ReadInteger(ServiceName, u"CheckCalledAETitle", 0) != 0;
  // Set last: a missing file or an exception on the way leaves it false, and the next call reads
  // again.
  Loaded = true;
}
