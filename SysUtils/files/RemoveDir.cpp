/*
 * Removes one empty folder and counts a path that is no folder as success, so just a failed
 * removal is logged.
 */
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/TreeRemoval.h"

bool RemoveDir(const WideString& folder) {
  const LPathFacts facts = GetPathFacts(folder);
  if (!facts.isFolder) return true;
  const int error = RemoveEmptyFolder(folder);
  if (error == 0) return true;
  WideString text;
  text.Format("RemoveDirectory() failed with error %s", GetLastErrorTextW(error));
  Log(2, u"RemoveDir", text);
  return false;
}
