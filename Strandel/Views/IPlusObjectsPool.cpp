#include "Strandel/IPlusObjectsPool.h"

#include "Graphics/Bitmap.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"

namespace {

// The pool holds button images: small pictures.
constexpr LPictureCap kIconCap{uint64_t{4} << 20, 1024 * 1024};

}  // namespace

LIPlusObjectsPool& LIPlusObjectsPool::Instance() {
  static LIPlusObjectsPool* const pool = new LIPlusObjectsPool;
  return *pool;
}

LBitmap* LIPlusObjectsPool::Open(const WideString& path) {
  try {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const NoCaseString key(path);
    auto found = entries_.find(key);
    // File names match without regard to case on the system the icon paths are written for: a path
    // that differs from a cached one only in case names the cached file while that file exists.
    const bool exists = FileExists(path) || (found != entries_.end() && FileExists(found->second.path));
    if (!exists) {
      Log(2, u"LIPlusObjectsPool::Open", u"文件不存在：" + path);
      return nullptr;
    }
    auto [it, added] = entries_.try_emplace(key);
    Entry& entry = it->second;
    if (added) {
      entry.path = path;
      entry.image = new LBitmap;
      entry.image->LoadFromFile(path, kIconCap);
    }
    ++entry.useCount;
    return entry.image;
  } catch (const std::exception& e) {
    LogException(e, "WindowObject", __LINE__);
  }
  return nullptr;
}

int32_t LIPlusObjectsPool::UseCount(const WideString& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  auto it = entries_.find(NoCaseString(path));
  return it == entries_.end() ? 0 : it->second.useCount;
}
