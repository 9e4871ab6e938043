/*
 * Keeps objects as plain files below a local debug folder and offers the put, get, delete, exists
 * and search calls over them. Each call first sends its key through LocalFile, which checks the
 * key's text and then where the resolved path lies, and logs a refusal. Objects are written under
 * a temporary name and committed at the end. The constructor settles root_, creates it and clears
 * left-over temporaries before the client is used. File errors in the put and get calls come back
 * as false with a log line.
 */
#include "WebService/DebugClient.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "SysUtils/AtomicFile.h"
#include "SysUtils/FileSearch.h"
#include "SysUtils/FileStream.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/SystemError.h"
#include "WebService/DebugFolder.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Why a key cannot name a file under the root; nullptr when it can.
const char16_t* KeyProblem(const WideString& key) {
  if (key.find(u'\0') != WideString::npos) return u"NUL in key";
  // front() needs a key that is not empty; the constructor and LocalFile both test that before
  // they call.
  if (IsSeparator(key.front())) return u"leading separator";
  if (key.size() >= 2 && key[1] == u':') return u"drive in key";
  size_t start = 0;
  // The <= gives a key that ends in a separator one more round: "a/" yields an empty last
  // component and is refused, while "a/b" leaves the loop with start at 4, past its size of 3.
  while (start <= key.size()) {
    size_t end = start;
    while (end < key.size() && !IsSeparator(key[end])) ++end;
    const std::u16string_view part(key.data() + start, end - start);
    if (part.empty()) return u"empty component";
    if (part == std::u16string_view(u".") || part == std::u16string_view(u"..")) return u"dot component";
    // NAME_MAX counts bytes, so the component is measured in UTF-8: 100 characters of three bytes
    // each make 300 bytes, too long where the limit is 255.
    if (WideString(part).ToUtf8().size() > NAME_MAX) return u"name too long";
    start = end + 1;
  }
  return nullptr;
}

// The object in pieces from the source file into the stream's position.
void CopyFileInto(const WideString& source, LStream& target) {
  LFileStream in(source, CFile::modeRead | CFile::shareDenyNone);
  target.CopyFrom(in, 0);
}

// An object counts as stored (and its job may be marked finished) once it is on the device: the
// file is flushed before its rename and its folder after it, and ForcePrivateDirectories has
// flushed every folder it made into its parent, up to the store's root.
void WriteFileAtomically(const WideString& target, LStream& source) {
  LAtomicFile file(target);
  // Rewound first, so the position at which the caller left the stream does not matter.
  source.SetPosition(0);
  file.Stream().CopyFrom(source, 0);
  file.Commit();
}

void Report(LObjProgressNotifyEvent* progress) {
  if (progress) progress->OnProgress(100);
}

std::atomic<bool> rootLogged{false};

// Temporary files of writes that a killed process never finished are removed once per root and
// process, before its first client writes: other clients of the process wait for the walk.
void RemoveStaleTemporaries(const WideString& root) {
  static std::mutex lock;
  static std::set<WideString> cleaned;
  std::lock_guard<std::mutex> guard(lock);
  // The root enters the set before the walk, so a walk cut short by an error is not tried again in
  // this process.
  if (!cleaned.insert(root).second) return;
  namespace fs = std::filesystem;
  std::error_code error;
  int32_t removed = 0;
  // The error_code forms keep file system errors from being thrown out of the constructor: an
  // error in the iteration ends the walk, and a file that cannot be removed is just not counted.
  for (fs::recursive_directory_iterator it(ToOsPath(root), fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored) && LAtomicFile::IsTemporaryName(FromOsPath(it->path().filename().string())) &&
        fs::remove(it->path(), ignored))
      ++removed;
  }
  if (removed > 0) Log(1, u"LDebugClient::LDebugClient", u"Unfinished temporary files removed: " + WideString(removed));
}

}  // namespace

LDebugClient::LDebugClient() {
  root_ = GetDebugFolder();
  LIniFileConfig ini;
  ini.LoadFromFile(root_ + u"/debug.ini");
  const WideString systemGuid = ini.ReadString(u"debug", u"systemguid", u"");
  // With the folder /data/debug and the id "site1", root_ becomes /data/debug/site1. An id such as
  // "a/b" passes KeyProblem but is turned down for its separator. Without an id, or with a refused
  // one, root_ stays the debug folder itself.
  if (!systemGuid.empty()) {
    // The id names one folder below the debug folder, nothing else.
    if (KeyProblem(systemGuid) == nullptr && systemGuid.find_first_of(u"/\\") == WideString::npos)
      root_ += u"/" + systemGuid;
    else
      Log(2, u"LDebugClient::LDebugClient", u"systemguid refused, it must name one folder: " + systemGuid);
  }
  // exchange returns the former value, so of several clients made at the same time on different
  // threads just one writes this line.
  if (!rootLogged.exchange(true)) Log(0, u"LDebugClient::LDebugClient", u"DEBUG Path:" + root_);
  // The store holds the uploaded studies: only this user may read them.
  ForcePrivateDirectories(root_);
  RemoveStaleTemporaries(root_);
}

// Tells whether a path still lies in the store once symbolic links are resolved, which the text
// check in KeyProblem cannot see. weakly_canonical also takes paths whose last parts do not exist
// yet, as with an object about to be written. A path that cannot be resolved counts as outside.
bool LDebugClient::FolderInsideRoot(const WideString& path) const {
  std::error_code error;
  const auto root = std::filesystem::weakly_canonical(ToOsPath(root_), error);
  if (error) return false;
  const auto resolved = std::filesystem::weakly_canonical(ToOsPath(path), error);
  if (error) return false;
  const std::string rootText = root.string();
  const std::string text = resolved.string();
  // The character after the shared prefix must be a slash: with the root /data/debug,
  // /data/debug/a passes but /data/debug2/a does not.
  return text == rootText || (text.size() > rootText.size() && text.compare(0, rootText.size(), rootText) == 0 &&
                              text[rootText.size()] == '/');
}

// Gives the file path for a key, or nullopt after logging the refusal under the caller's tag. With
// allowRoot, as SearchDir asks, trailing separators are dropped and an empty key means the root:
// "a/b/" becomes a/b below root_, and "" becomes root_ itself.
std::optional<WideString> LDebugClient::LocalFile(const WideString& key, const char16_t* tag, bool allowRoot) const {
  WideString trimmed = key;
  if (allowRoot) {
    while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
    if (trimmed.empty() && !key.empty()) trimmed = key;  // only separators: refused below
    if (trimmed.empty()) return root_;
  }
  const char16_t* problem = trimmed.empty() ? u"empty key" : KeyProblem(trimmed);
  if (problem == nullptr) {
    // Both kinds of slash separate components in a key, so "a\b" and "a/b" lead to the same file.
    WideString path = root_ + u'/' + trimmed;
    for (char16_t& c : path)
      if (c == u'\\') c = u'/';
    if (FolderInsideRoot(path)) return path;
    problem = u"path leaves the debug folder";
  }
  Log(2, tag, WideString(u"Key refused (") + problem + u"): " + key);
  return std::nullopt;
}

bool LDebugClient::PutFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) {
  const auto target = LocalFile(key, u"LDebugClient::PutFile");
  if (!target) return false;
  if (LogLevelEnabled(1)) Log(0, u"LDebugClient::PutFile", u"cloudPath:" + *target + u",localPath:" + localPath);
  try {
    // Checked first: opening a missing file would be retried for most of a second.
    if (!::FileExists(localPath)) throw std::runtime_error(GetLastErrorText(ENOENT));
    ForcePrivateDirectories(ExtractFileDir(*target));
    // Asked again after LocalFile because the folders exist only now: the path that is resolved
    // here is the one the write will really take.
    if (!FolderInsideRoot(*target)) throw std::runtime_error("path leaves the debug folder");
    LFileStream source(localPath, CFile::modeRead | CFile::shareDenyNone);
    WriteFileAtomically(*target, source);
  } catch (const std::exception& e) {
    Log(2, u"LDebugClient::PutFile", WideString(e.what()) + u",cloudPath:" + *target + u" ,localPath:" + localPath);
    return false;
  }
  Report(progress);
  return true;
}

bool LDebugClient::PutStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  const auto target = LocalFile(key, u"LDebugClient::PutStream");
  // A null stream fails without a log line; a refused key has already been logged by LocalFile.
  if (!target || stream == nullptr) return false;
  if (LogLevelEnabled(1)) Log(0, u"LDebugClient::PutStream", u"cloudPath:" + *target);
  try {
    ForcePrivateDirectories(ExtractFileDir(*target));
    if (!FolderInsideRoot(*target)) throw std::runtime_error("path leaves the debug folder");
    WriteFileAtomically(*target, *stream);
    Report(progress);
    return true;
  } catch (const std::exception& e) {
    Log(2, u"LDebugClient::PutStream", WideString(e.what()) + u",cloudPath:" + *target);
  } catch (...) {
    // Reached when the stream or the progress object throws something not derived from
    // std::exception, so that this too ends as false.
    Log(2, u"LDebugClient::PutStream", u"An unknown exception error!cloudPath:" + *target);
  }
  return false;
}

bool LDebugClient::GetFile(const WideString& key, const WideString& localPath, LObjProgressNotifyEvent* progress) {
  const auto source = LocalFile(key, u"LDebugClient::GetFile");
  if (!source) return false;
  // ::FileExists is true for folders as well, which SearchDir relies on, so the second test keeps
  // a folder from being opened as an object.
  if (!::FileExists(*source) || DirectoryExists(*source)) {
    Log(2, u"LDebugClient::GetFile", u"File not exist! cloudPath:" + *source);
    return false;
  }
  try {
    LFileStream in(*source, CFile::modeRead | CFile::shareDenyNone);
    // The local file is written through a temporary too, so localPath receives its new content
    // only when the copy is complete.
    WriteFileAtomically(localPath, in);
  } catch (const std::exception& e) {
    Log(2, u"LDebugClient::GetFile", WideString(e.what()) + u",cloudPath:" + *source + u" ,localPath:" + localPath);
    return false;
  }
  Log(0, u"DEBUG::GetFile", u"cloudPath:" + *source + u",localPath:" + localPath);
  Report(progress);
  return true;
}

bool LDebugClient::GetStream(const WideString& key, LStream* stream, LObjProgressNotifyEvent* progress) {
  const auto source = LocalFile(key, u"LDebugClient::GetStream");
  if (!source || stream == nullptr) return false;
  if (!::FileExists(*source) || DirectoryExists(*source)) {
    Log(2, u"LDebugClient::GetStream", u"File not exist! cloudPath:" + *source);
    return false;
  }
  try {
    // The object is copied straight into the caller's stream from its start; there is no temporary
    // here, so a failure midway leaves the part copied so far.
    stream->SetPosition(0);
    CopyFileInto(*source, *stream);
  } catch (const std::exception& e) {
    // A file that vanished or cannot be read is a failed read, not an exception for the caller.
    Log(2, u"LDebugClient::GetStream", WideString(e.what()) + u",cloudPath:" + *source);
    return false;
  }
  Log(0, u"DEBUG::GetStream", u"cloudPath:" + *source);
  Report(progress);
  return true;
}

bool LDebugClient::DeleteFile(const WideString& key) {
  const auto target = LocalFile(key, u"LDebugClient::DeleteFile");
  // Folders are turned away first because filesystem::remove would also delete an empty one. For a
  // file that is not there, remove returns false without an error, so deleting an absent object
  // reports false.
  if (!target || DirectoryExists(*target)) return false;
  std::error_code error;
  return std::filesystem::remove(ToOsPath(*target), error) && !error;
}

bool LDebugClient::FileExists(const WideString& key) {
  const auto target = LocalFile(key, u"LDebugClient::FileExists");
  return target && ::FileExists(*target);
}

void LDebugClient::SearchDir(const WideString& folder, const WideString& extension, LStringList& names) {
  const auto path = LocalFile(folder, u"LDebugClient::SearchDir", true);
  if (!path) return;
  if (!::FileExists(*path)) {
    Log(2, u"LDebugClient::SearchDir", u"Directory not exist!Directory path:" + *path);
    return;
  }
  LStringList found;
  FindFilesByExt(found, *path, extension, 0);
  // Cutting the root off turns found paths back into keys: /data/debug/a/b.dcm is returned as
  // a/b.dcm, which GetFile accepts.
  const WideString prefix = root_ + u'/';
  for (uint32_t i = 0; i < found.Count(); ++i) names.Add(found[i].Replace(prefix, u""));
}
