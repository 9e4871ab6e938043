/*
 * Brings paths into one absolute form, without dot parts and with symbolic links resolved, and
 * compares folders by it. CanonicalPath does the work with Lexical and realpath; the two
 * predicates build on its results and answer false when one of them is empty.
 */
#include "SysUtils/CanonicalPath.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "SysUtils/Paths.h"

namespace {

// Works on the text alone: "/a/./b/../c" leaves the parts a and c and gives "/a/c". A ".." at the
// root has nothing to remove, and no parts at all give "/".
std::string Lexical(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// True when inner lies below outer (both canonical).
bool Below(const WideString& outer, const WideString& inner) {
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         (outer == u"/" || inner[outer.size()] == u'/');
}

}  // namespace

WideString CanonicalPath(const WideString& path) {
  std::string os = ToOsPath(path.TrimRight());
  if (os.empty()) return WideString();
  if (os[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return WideString();
    os = std::string(cwd) + "/" + os;
  }
  os = Lexical(os);
  // Resolve the longest existing head; what follows it does not exist and stays as written.
  std::string head = os, tail;
  // If just /a exists, /a/b/c is tried first, then /a/b, then /a, while tail grows to "/b/c" and
  // is appended to the resolved /a.
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(head.c_str(), resolved) != nullptr) return FromOsPath(Lexical(std::string(resolved) + tail));
    const size_t slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") return FromOsPath(os);
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool SameOrNestedFolders(const WideString& a, const WideString& b) {
  const WideString x = CanonicalPath(a), y = CanonicalPath(b);
  if (x.empty() || y.empty()) return false;
  return x == y || Below(x, y) || Below(y, x);
}

bool EntryLiesInside(const WideString& folder, const WideString& path) {
  WideString entry = path;
  while (entry.size() > 1 && (entry.back() == u'/' || entry.back() == u'\\')) entry.pop_back();
  const WideString name = ExtractFileName(entry);
  if (name.empty() || name == u"." || name == u"..") return false;
  // The entry's parent is resolved, not the entry, so a symbolic link counts by where it sits and
  // not by its target.
  const WideString outer = CanonicalPath(folder), parent = CanonicalPath(ExtractFileDir(entry));
  return !outer.empty() && !parent.empty() && (parent == outer || Below(outer, parent));
}
