// Path names: taken apart at either separator ("\" as written in settings and texts, "/" as the
// system gives them), put together with "/".
#include "SysUtils/Paths.h"

#include <cerrno>
#include <vector>

#include "SysUtils/Log.h"
#include "SysUtils/SystemError.h"
#include "SysUtils/Utf8Codec.h"
#include "platform/OsFiles.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Index of the last separator before end, or npos.
size_t LastSeparator(const WideString& path, size_t end) {
  for (size_t i = end; i > 0; --i)
    if (IsSeparator(path[i - 1])) return i - 1;
  return WideString::npos;
}

// Index where the file name (the last component) starts.
size_t FileNameStart(const WideString& path) {
  const size_t sep = LastSeparator(path, path.size());
  return sep == WideString::npos ? 0 : sep + 1;
}

// Index of the dot that starts the file name's extension, or npos. A dot in a folder name never
// counts: "C:/x.y/name" has no extension.
size_t ExtensionDot(const WideString& path) {
  const size_t dot = path.rfind(u'.');
  return dot != WideString::npos && dot >= FileNameStart(path) ? dot : WideString::npos;
}

// Bytes of a name that are not UTF-8 (GBK folder names of Chinese Windows exports) travel as the
// lone low surrogates U+DC80..U+DCFF, one per byte, and become those bytes again on the way out:
// such a name opens the same folder it was read from. No valid UTF-8 ever decodes to them.
constexpr char16_t kEscapedByteBase = 0xDC00;

bool IsEscapedByte(char16_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// The length of the well-formed UTF-8 sequence at text[i] and its code point; 0 when the bytes
// there are not one (overlong forms and surrogates included).
size_t Utf8Sequence(const std::string& text, size_t i, char32_t& code) {
  const auto byte = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string ToOsPath(const WideString& path) {
  std::string os;
  os.reserve(path.size());
  for (size_t start = 0; start < path.size();) {
    size_t end = start;
    while (end < path.size() && !IsEscapedByte(path[end])) ++end;
    utf8::AppendEncoded(std::u16string_view(path).substr(start, end - start), os);
    for (; end < path.size() && IsEscapedByte(path[end]); ++end) os += static_cast<char>(path[end] - kEscapedByteBase);
    start = end;
  }
  // No byte of a multi-byte UTF-8 sequence (nor an escaped byte) is a backslash.
  for (char& c : os)
    if (c == '\\') c = '/';
  return os;
}

WideString FromOsPath(const std::string& path) {
  WideString wide;
  wide.reserve(path.size());
  for (size_t start = 0; start < path.size();) {
    size_t end = start;
    char32_t code = 0;
    for (size_t length; end < path.size() && (length = Utf8Sequence(path, end, code)) != 0;) end += length;
    utf8::AppendDecoded(std::string_view(path).substr(start, end - start), wide);
    if (end < path.size()) wide += static_cast<char16_t>(kEscapedByteBase + static_cast<unsigned char>(path[end++]));
    start = end;
  }
  return wide;
}

WideString ExtractFileDir(WideString path) {
  if (path.empty()) return WideString();
  const size_t end = IsSeparator(path.back()) ? path.size() - 1 : path.size();
  const size_t sep = LastSeparator(path, end);
  return sep == WideString::npos ? WideString() : WideString(path.substr(0, sep));
}

WideString IncludeTrailingBackslash(WideString path) {
  WideString trimmed = path.TrimRight();
  if (trimmed.empty() || IsSeparator(trimmed.back())) return trimmed;
  return trimmed + u'/';
}

WideString ExtractFileName(WideString path) { return WideString(path.substr(FileNameStart(path))); }

WideString ExtractFileDrive(WideString path) {
  const size_t colon = path.find(u':');
  return colon == WideString::npos ? WideString() : WideString(path.substr(0, colon + 1));
}

WideString ExtractFileExt(WideString path) {
  const size_t dot = ExtensionDot(path);
  return dot == WideString::npos ? WideString() : WideString(path.substr(dot + 1));
}

WideString ExtractLowerFileExt(WideString path) { return ExtractFileExt(std::move(path)).LowerCase(); }

WideString ChangeFileExt(WideString path, WideString extension) {
  const size_t dot = ExtensionDot(path);
  if (dot != WideString::npos) path.resize(dot);
  return path + extension;
}

bool FileExists(WideString path) {
  if (path.TrimRight().empty()) return false;
  const std::string os = ToOsPath(path);
  return platform::HasWildcard(os) ? platform::WildcardMatches(os) : platform::EntryExists(os);
}

bool IsRegularFile(WideString path) {
  if (path.TrimRight().empty()) return false;
  return platform::IsRegularFile(ToOsPath(path));
}

bool DirectoryExists(WideString path) {
  if (path.TrimRight().empty()) return false;
  return platform::IsDirectory(ToOsPath(path));
}

namespace {

// Creates one folder whose parent is expected to exist; logs a failure.
bool CreateOneFolder(const WideString& path) {
  if (DirectoryExists(path)) return true;
  const int error = platform::MakeDirectory(ToOsPath(path));
  // Another thread or process may have made it in the meantime.
  if (error == 0 || (error == EEXIST && DirectoryExists(path))) return true;
  WideString text;
  text.Format("CreateDirectory() failed with error %s,(%s)", GetLastErrorTextW(error), path);
  Log(2, u"ForceDirectories", text);
  return false;
}

}  // namespace

bool ForceDirectories(WideString path) {
  if (path.empty()) return false;
  // A top-level folder ("/tmp") has the root as its parent, which always exists; only a path
  // without any separator has no parent.
  if (ExtractFileDir(path).empty()) return IsSeparator(path[0]) && CreateOneFolder(path);
  // Missing ancestors, nearest first. An ancestor without a parent of its own (the top of a
  // relative path) is not created, and neither is a drive ("C:").
  std::vector<WideString> missing;
  for (WideString parent = ExtractFileDir(path); !DirectoryExists(parent) && parent.back() != u':';) {
    const WideString above = ExtractFileDir(parent);
    if (above.empty()) break;
    missing.push_back(parent);
    parent = above;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) CreateOneFolder(*it);
  return CreateOneFolder(path);
}

namespace {

WideString ComputeModulePath() {
  const WideString program = FromOsPath(platform::ProgramFilePath());
  const WideString programDir = ExtractFileDir(program);
  const WideString moduleDir = ExtractFileDir(FromOsPath(platform::ThisModuleFilePath()));
  if (moduleDir.empty() || moduleDir == programDir) return program;
  return moduleDir + u'/' + ExtractFileName(program);
}

}  // namespace

WideString GetModulePath() {
  static const WideString path = ComputeModulePath();
  return path;
}
