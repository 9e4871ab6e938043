#include "SharedCopy.h"

#include "SourceTag.h"
#include "SysUtils/FileCopy.h"
#include "SysUtils/Paths.h"

bool CopyIntoShared(const WideString& source, const WideString& destination, int32_t& error) {
  WideString target = destination;
  if (FileExists(target) && !SameFileContent(source, target)) {
    const WideString ext = ExtractFileExt(target);
    const WideString stem = ext.empty() ? target : target.substr(0, target.size() - ext.size() - 1);
    target = stem + SourceTag(source) + (ext.empty() ? WideString() : u"." + ext);
  }
  return CopyFileWhole(source, target, &error);
}
