// A program for the helpers that act once per process or on the program itself. Copied into a
// temporary module folder and run there.
//   system_probe own-pid                  prints "<getpid> <GetProcessIdByPath(own program)>"
//   system_probe base-config SECTION KEY  prints the value of the DICOM service configuration and
//                                         "same" when a second call gives the same object, or "null"
//   system_probe base-config-late         "null" first, then creates the file and asks again
//   system_probe log-folder               prints GetLogFolder()
//   system_probe out-of-memory-texts      asks for 20 out-of-memory texts (both functions), then a
//                                         21st; prints whether "LastError.txt" is in the module
//                                         folder after the 20th and after the 21st
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "SysUtils/LogPaths.h"
#include "SysUtils/Processes.h"
#include "SysUtils/SystemBaseConfig.h"
#include "SysUtils/SystemError.h"

namespace {

WideString Wide(const char* text) {
  WideString w;
  w.AssignUtf8(text, static_cast<int32_t>(std::strlen(text)));
  return w;
}

int BaseConfig(const char* section, const char* key) {
  LIniFileConfig* config = GetSystemBaseConfig();
  if (config == nullptr) {
    std::printf("null\n");
    return 0;
  }
  std::printf("%s %s\n", config->ReadString(Wide(section), Wide(key), u"").ToUtf8().c_str(),
              GetSystemBaseConfig() == config ? "same" : "other");
  return 0;
}

int BaseConfigLate() {
  std::printf("%s\n", GetSystemBaseConfig() == nullptr ? "null" : "loaded");
  const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Config";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "DcmConfig.ini") << "[A]\nB=1\n";
  std::printf("%s\n", GetSystemBaseConfig() == nullptr ? "null" : "loaded");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "own-pid") {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("%d %u\n", static_cast<int>(::getpid()), GetProcessIdByPath(Wide(self.c_str())));
    return 0;
  }
  if (mode == "base-config" && argc == 4) return BaseConfig(argv[2], argv[3]);
  if (mode == "base-config-late") return BaseConfigLate();
  if (mode == "out-of-memory-texts") {
    const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "LastError.txt";
    for (int i = 0; i < 10; ++i) {
      GetLastErrorText(ENOMEM);
      GetLastErrorTextW(ENOMEM);
    }
    const bool after20 = std::filesystem::exists(file);
    const AnsiString text = GetLastErrorText(ENOMEM);
    std::printf("%s %s %s\n", after20 ? "present" : "absent", std::filesystem::exists(file) ? "present" : "absent", text.c_str());
    return 0;
  }
  if (mode == "log-folder") {
    std::printf("%s\n", GetLogFolder().ToUtf8().c_str());
    return 0;
  }
  return 2;
}
