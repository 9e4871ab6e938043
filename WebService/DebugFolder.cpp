/*
 * Holds the process-wide debug folder under a mutex; while none is set, or an empty one, "debug"
 * in the folder of the program's module is used.
 */
#include "WebService/DebugFolder.h"

#include <mutex>

#include "SysUtils/Paths.h"

namespace {

struct Setting {
  std::mutex lock;
  WideString folder;
};

Setting& TheSetting() {
  static Setting setting;
  return setting;
}

}  // namespace

WideString GetDebugFolder() {
  Setting& s = TheSetting();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.folder.empty()) return s.folder;
  return ExtractFileDir(GetModulePath()) + u"/debug";
}

void SetDebugFolder(const WideString& folder) {
  Setting& s = TheSetting();
  std::lock_guard<std::mutex> guard(s.lock);
  // Trailing separators go, so that callers can append "/name"; a lone "/" stays.
  s.folder = folder;
  while (s.folder.size() > 1 && (s.folder.back() == u'/' || s.folder.back() == u'\\')) s.folder.pop_back();
}
