#include "SysUtils/FileNamePart.h"

#include <filesystem>
#include <string_view>

#include "SysUtils/Paths.h"

namespace {

bool IsNamePartSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// True when folder is written as a plain absolute path ending in a separator ("/q/a/": no part
// empty, "." or "..") and name is one plain file name: folder + name then lies in folder, as
// PathStaysUnder finds at the cost of two normalised paths, which every record and received object
// would pay.
bool PlainlyUnder(const WideString& folder, const WideString& name) {
  if (folder.empty() || !IsNamePartSeparator(folder.front()) || !IsNamePartSeparator(folder.back())) return false;
  if (name.empty() || name == u"." || name == u"..") return false;
  for (const char16_t c : name)
    if (IsNamePartSeparator(c)) return false;
  for (size_t start = 1, i = 1; i < folder.size(); ++i) {
    if (!IsNamePartSeparator(folder[i])) continue;
    const std::u16string_view part(folder.data() + start, i - start);
    if (part.empty() || part == std::u16string_view(u".") || part == std::u16string_view(u"..")) return false;
    start = i + 1;
  }
  return true;
}

}  // namespace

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
  const WideString name = part + suffix;
  const WideString joined = IncludeTrailingBackslash(folder) + name;
  if (!PlainlyUnder(folder, name) && !PathStaysUnder(folder, joined)) return false;
  path = joined;
  return true;
}
