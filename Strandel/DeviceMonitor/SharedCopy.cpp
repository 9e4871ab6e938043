#include "SharedCopy.h"

#include <map>
#include <mutex>

#include "SourceTag.h"
#include "SysUtils/FileCopy.h"
#include "SysUtils/Paths.h"

namespace {

// Beyond this many the record of copies starts afresh (a day's images are far fewer).
constexpr size_t kRememberedCopies = 100000;

// The source of every copy made into the shared folder by this process, by its destination.
class CopySources {
 public:
  bool CameFrom(const WideString& destination, const WideString& source) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = sources_.find(destination);
    return found != sources_.end() && found->second == source;
  }
  void Remember(const WideString& destination, const WideString& source) {
    std::lock_guard<std::mutex> hold(lock_);
    if (sources_.size() >= kRememberedCopies) sources_.clear();
    sources_[destination] = source;
  }

 private:
  std::mutex lock_;
  std::map<WideString, WideString> sources_;
};

CopySources& Sources() {
  static CopySources sources;
  return sources;
}

}  // namespace

bool CopyIntoShared(const WideString& source, const WideString& destination, int32_t& error) {
  WideString target = destination;
  // A copy of the same source made earlier (taken while the device was still writing it) is
  // replaced; a file of another source stays.
  if (FileExists(target) && !Sources().CameFrom(target, source) && !SameFileContent(source, target)) {
    const WideString ext = ExtractFileExt(target);
    const WideString stem = ext.empty() ? target : target.substr(0, target.size() - ext.size() - 1);
    target = stem + SourceTag(source) + (ext.empty() ? WideString() : u"." + ext);
  }
  if (!CopyFileWhole(source, target, &error)) return false;
  Sources().Remember(target, source);
  return true;
}
