/*
 * Keeps the open views, grouped by mode, together with the parent windows they occupy, so that a
 * parent holds one view at a time. Add files a view, Remove frees its parent for another.
 */
#include "Strandel/WindowObjectPool.h"

#include <algorithm>
#include <stdexcept>

#include "Strandel/WindowObject.h"

LWindowObjectPool& LWindowObjectPool::Instance() {
  // Never deleted, so views closed during program exit still find it.
  static LWindowObjectPool* const pool = new LWindowObjectPool;
  return *pool;
}

void LWindowObjectPool::Add(LWindowObject* view, const NoCaseString& mode) {
  // Checked before anything is stored: a refusal leaves the pool unchanged.
  if (parents_.count(view->ParentWnd()) != 0)
    throw std::runtime_error(AnsiString(u"不能在同一个窗口句柄上创建两个以上的对像:" + view->ModeText()));
  parents_.insert(view->ParentWnd());
  ModeViews& record = modes_[mode];
  if (record.mode.empty()) record.mode = view->ModeText();
  record.views.push_back(view);
}

void LWindowObjectPool::Remove(LWindowObject* view) {
  for (auto& [mode, record] : modes_) {
    auto it = std::find(record.views.begin(), record.views.end(), view);
    if (it == record.views.end()) continue;
    record.views.erase(it);
    parents_.erase(view->ParentWnd());
    return;
  }
}

std::vector<LWindowObject*> LWindowObjectPool::Views(const NoCaseString& mode) const {
  auto it = modes_.find(mode);
  return it == modes_.end() ? std::vector<LWindowObject*>() : it->second.views;
}

// Compares addresses without dereferencing, so a handle already closed may be asked about.
bool LWindowObjectPool::Contains(const void* view) const {
  if (!view) return false;
  for (const auto& [mode, record] : modes_)
    if (std::find(record.views.begin(), record.views.end(), view) != record.views.end()) return true;
  return false;
}
