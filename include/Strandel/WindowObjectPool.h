// LWindowObjectPool: the process's registry of open views, by mode and by parent window. Used only
// on the host's thread, where views are opened and closed.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "SysUtils/NoCaseString.h"
#include "SysUtils/Strings.h"
#include "SysUtils/WindowHandle.h"

class LWindowObject;

class LWindowObjectPool {
 public:
  static LWindowObjectPool& Instance();

  // Records the view under its mode and its parent window. Throws a standard exception when the
  // parent carries a view already.
  void Add(LWindowObject* view, const NoCaseString& mode);
  // The view leaves its mode's list; only then is its parent released.
  void Remove(LWindowObject* view);

  // The live views of a mode, in order of opening.
  std::vector<LWindowObject*> Views(const NoCaseString& mode) const;
  bool CarriesView(HWND parent) const { return parents_.count(parent) != 0; }
  // True for a view that is open: the host may hand back a handle it closed already.
  bool Contains(const void* view) const;

 private:
  struct ModeViews {
    WideString mode;
    std::vector<LWindowObject*> views;
  };
  std::map<NoCaseString, ModeViews> modes_;
  std::set<HWND> parents_;
};
