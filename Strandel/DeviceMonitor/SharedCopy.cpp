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
  const WideString ext = ExtractFileExt(destination);
  const WideString stem = ext.empty() ? destination : WideString(destination.substr(0, destination.size() - ext.size() - 1));
  const WideString tagged = stem + SourceTag(source) + (ext.empty() ? WideString() : u"." + ext);
  WideString target = destination;
  // A copy of the same source made earlier (taken while the device was still writing it) is
  // replaced; a file of another source stays. An earlier copy that had to take the tagged name is
  // replaced there even once the plain name is free: left beside a whole copy under the plain
  // name, that cut copy would be taken for an object that never came whole.
  if (FileExists(tagged) && Sources().CameFrom(tagged, source))
    target = tagged;
  else if (FileExists(target) && !Sources().CameFrom(target, source) && !SameFileContent(source, target))
    target = tagged;
  if (!CopyFileWhole(source, target, &error)) return false;
  Sources().Remember(target, source);
  return true;
}
