// The files the real-time tasks converted, as they were then. A watcher reports again what changed
// shortly before it started (its slack for coarse file times), and a folder task walks its whole
// folder again for one file changed in it: a file still as it was converted brings nothing new and
// is not converted (copied) a second time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "SysUtils/Strings.h"

// A file as a converter took it in. Its change time too, which no writer can set back: a file
// rewritten with its old size and modification time is still told apart.
struct LTakenFile {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const LTakenFile&) const = default;
};

// None when the file cannot be looked at.
std::optional<LTakenFile> TakenFileOf(const WideString& path);

// The monitor's record, one per monitor.
class ConvertedFiles {
 public:
  bool Holds(const WideString& path, const LTakenFile& file);
  void Remember(const WideString& path, const LTakenFile& file);

 private:
  static constexpr size_t kRemembered = 100000;
  std::mutex lock_;
  std::map<WideString, LTakenFile> files_;
};
