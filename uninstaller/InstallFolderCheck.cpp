/*
 * Decides whether a folder may be removed as a whole. Tests on the text of the path come first
 * (absolute, no dot components, deep enough, not HOME), then the file system is asked what lies
 * there. The install folder check runs all of this before it looks for the program's file. The
 * first test that fails writes reason and ends the check; on success reason stays as it was.
 */
#include "InstallFolderCheck.h"

#include <cstdlib>

#include "SysUtils/FolderWatch.h"
#include "SysUtils/Paths.h"
#include "SysUtils/StringList.h"
#include "SysUtils/TreeRemoval.h"

namespace {

// Stops at one character, so "/" stays "/" and is refused later for having no components.
WideString WithoutTrailingSeparators(WideString path) {
  while (path.size() > 1 && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  return path;
}

}  // namespace

bool IsRemovableFolder(const WideString& folder, WideString& reason) {
  const WideString path = WithoutTrailingSeparators(folder.TrimRight());
  if (path.empty() || path[0] != u'/') {
    reason = u"not an absolute folder: " + folder;
    return false;
  }
  LStringList parts;
  path.Split(parts, u'/');
  uint32_t components = 0;
  for (uint32_t i = 0; i < parts.Count(); ++i) {
    if (parts[i] == u"." || parts[i] == u"..") {
      reason = u"a folder with . or .. components: " + folder;
      return false;
    }
    // Empty parts are not counted: "//opt" gives 1 and is refused, "/opt/app" gives 2 and passes.
    if (!parts[i].empty()) ++components;
  }
  if (components < 2) {
    reason = u"the system root or a top-level system folder: " + folder;
    return false;
  }
  const char* home = std::getenv("HOME");
  if (home && WithoutTrailingSeparators(FromOsPath(home)) == path) {
    reason = u"the home folder: " + folder;
    return false;
  }
  const LPathFacts facts = GetPathFacts(path);
  if (!facts.exists || facts.isLink || !facts.isFolder) {
    reason = u"not an existing folder (or a link): " + folder;
    return false;
  }
  if (facts.isMountPoint) {
    reason = u"a mount point: " + folder;
    return false;
  }
  return true;
}

bool IsRemovableInstallFolder(const WideString& folder, const WideString& programName, WideString& reason) {
  if (!IsRemovableFolder(folder, reason)) return false;
  const WideString path = WithoutTrailingSeparators(folder.TrimRight());
  if (ItemKindOf(path + u"/" + programName) != LItemKind::File) {
    reason = u"the folder does not hold " + programName + u": " + folder;
    return false;
  }
  return true;
}
