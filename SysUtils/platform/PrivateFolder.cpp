#include "SysUtils/PrivateFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

bool ForcePrivateDirectories(const WideString& path) {
  if (!ForceDirectories(path)) return false;
  if (::chmod(ToOsPath(path).c_str(), 0700) == 0) return true;
  Log(2, u"ForcePrivateDirectories", WideString(std::strerror(errno)) + u" " + path);
  return false;
}
