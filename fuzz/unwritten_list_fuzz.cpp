// The list of tasks a watcher kept for its next start (unwritten.lst) on arbitrary bytes, fed in
// two chunks split where the input's first byte says, as reads of the file may split it: what is
// read back stays within its bounds and never names a task with a control character.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "directory_watch/UnwrittenList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x10000) return 0;
  const size_t split = std::min<size_t>(data[0], size - 1);
  const auto* bytes = reinterpret_cast<const char*>(data + 1);
  LUnwrittenListReader reader;
  reader.Feed(bytes, split);
  reader.Feed(bytes + split, size - 1 - split);
  const LUnwrittenList& list = reader.End();
  if (list.names.size() > kUnwrittenListMaxTasks || list.mode.size() > kUnwrittenListMaxLineBytes) std::abort();
  for (const WideString& name : list.names)
    if (name.empty() || std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; }))
      std::abort();
  return 0;
}
