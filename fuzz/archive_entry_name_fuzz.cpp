// The name rules of archive extraction on arbitrary bytes. The first byte says whether the entry
// carries a UTF-8 name; the rest, split at its first NUL, is that UTF-8 name and the raw name (as
// libarchive gives both, without their terminators). The decoded name is split into the path
// components extraction writes under its destination, and every accepted name must stay there:
// no component is empty, ".", ".." or holds a separator or a drive colon.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "QuietLogSink.h"
#include "Strandel/DeviceMonitor/ArchiveExtract.h"

namespace {

bool StaysBelow(const WideString& component) {
  if (component.empty() || component == u"." || component == u"..") return false;
  for (char16_t c : component)
    if (c == u'/' || c == u'\\' || c == u':' || c == 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink quiet;
  SetLogSink(&quiet);
  if (size < 1 || size > 0x2000) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.find('\0');
  const std::string utf8 = rest.substr(0, split);
  const std::string raw = split == std::string::npos ? std::string() : rest.substr(split + 1);
  const WideString name = ArchiveEntryName((data[0] & 1) ? utf8.c_str() : nullptr, raw.c_str());
  for (const WideString& component : ArchiveEntryComponents(name))
    if (!StaysBelow(component)) __builtin_trap();
  return 0;
}
