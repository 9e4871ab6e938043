#include "SysUtils/FileNamePart.h"

#include <filesystem>

#include "SysUtils/Paths.h"

bool MakeFileNamePart(const WideString& text, WideString& part) {
  part.clear();
  if (text.empty() || text == u"." || text == u".." || text.size() > kMaxFileNamePart) return false;
  part.reserve(text.size());
  for (const char16_t c : text) {
    const bool kept = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'.' ||
                      c == u'_' || c == u'-';
    part += kept ? c : u'_';
  }
  return true;
}

bool PathStaysUnder(const WideString& folder, const WideString& path) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(ToOsPath(folder)).lexically_normal();
  const fs::path full = fs::path(ToOsPath(path)).lexically_normal();
  const fs::path relative = full.lexically_relative(base);
  if (relative.empty()) return false;
  const auto first = relative.begin();
  return *first != ".." && !relative.is_absolute();
}

bool JoinFileNamePart(const WideString& folder, const WideString& text, const WideString& suffix, WideString& path) {
  path.clear();
  WideString part;
  if (!MakeFileNamePart(text, part)) return false;
  const WideString joined = IncludeTrailingBackslash(folder) + part + suffix;
  if (!PathStaysUnder(folder, joined)) return false;
  path = joined;
  return true;
}
