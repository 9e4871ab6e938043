// The path rules of the device monitor's task files on arbitrary text: read as the INI task file
// the watcher writes (its "mode", "file" and "path" in [task]) and judged against a device folder
// made once under /tmp, as the monitor does before it touches what the task names.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "QuietLogSink.h"
#include "Strandel/DeviceMonitor/TaskFileRules.h"
#include "SysUtils/CanonicalPath.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/MemoryStream.h"

namespace {

// The device folder the seeds name, with one study folder and one file in it; made once, kept
// between runs.
constexpr const char* kDeviceRoot = "/tmp/strandel-task-fuzz/device";

const WideString& DeviceFolder() {
  static const WideString folder = [] {
    const std::string root = kDeviceRoot;
    std::filesystem::create_directories(root + "/study");
    std::ofstream(root + "/study/1.dcm") << "DICM";
    return CanonicalPath(WideString(kDeviceRoot));
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  SetLogSink(&quiet);
  if (size > 0x4000) return 0;
  const WideString& deviceFolder = DeviceFolder();
  try {
    LMemoryStream text(8192);
    text.Write(data, static_cast<uint32_t>(size));
    text.SetPosition(0);
    LIniFileConfig task;
    task.LoadFromStream(&text);
    WideString target;
    (void)CheckTask(task, deviceFolder, target);
  } catch (const std::exception&) {
    // Refused input is the expected outcome for most of it.
  }
  return 0;
}
