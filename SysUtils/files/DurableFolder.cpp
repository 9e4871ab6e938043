// Folders whose entries reach the device before anything inside them is reported safe.
#include <mutex>
#include <set>
#include <vector>

#include "SysUtils/DurableFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"

namespace {

struct DurableFolders {
  std::mutex lock;
  std::set<WideString> flushed;  // folders whose entry in their parent was flushed by this process
};

DurableFolders& Known() {
  static DurableFolders known;
  return known;
}

bool IsSlash(char16_t c) { return c == u'/' || c == u'\\'; }

WideString WithoutTrailingSeparators(WideString path) {
  while (path.size() > 1 && IsSlash(path.back())) path.pop_back();
  return path;
}

// The folder that holds the entry of path ("/" for a top-level folder, "" for the working folder).
WideString Holder(const WideString& path) {
  const WideString parent = ExtractFileDir(path);
  return parent.empty() && !path.empty() && IsSlash(path[0]) ? WideString(u"/") : parent;
}

}  // namespace

bool ForceDurableDirectories(const WideString& path) {
  const WideString folder = WithoutTrailingSeparators(path);
  if (folder.empty()) return false;
  DurableFolders& known = Known();
  std::lock_guard<std::mutex> guard(known.lock);
  if (known.flushed.count(folder) != 0 && DirectoryExists(folder)) return true;
  // The folder itself and every missing parent: each entry is made here, or was made unflushed.
  std::vector<WideString> entries{folder};
  for (WideString parent = Holder(folder); !parent.empty() && parent != u"/" && !DirectoryExists(parent);
       parent = Holder(parent))
    entries.push_back(parent);
  if (!ForceDirectories(folder)) return false;
  std::set<WideString> holders;
  for (const WideString& entry : entries) holders.insert(Holder(entry));
  for (const WideString& holder : holders) {
    int error = 0;
    if (!SyncFolder(holder, error)) {
      Log(2, u"ForceDurableDirectories", GetLastErrorTextW(error) + u" " + holder);
      return false;
    }
  }
  known.flushed.insert(entries.begin(), entries.end());
  return true;
}
