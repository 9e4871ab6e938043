/*
 * Judges the files of a folder tree by path, size and last-write time. A recent file is taken as
 * unfinished, and stamps compared over time settle what age alone cannot. LWalkSettle does this
 * with one blocking wait shared by a walk, LTickSettle without waiting, by keeping stamps between
 * calls. Neither locks its map, so calls on one object must not overlap.
 */
#include "DeviceTree.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "SysUtils/CanonicalPath.h"
#include "SysUtils/FolderListing.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/TimeScale.h"

namespace {

WideString WithSlashes(WideString path) {
  for (char16_t& c : path)
    if (c == u'\\') c = u'/';
  return path;
}

// The separator test keeps "/data/ab/x" from passing as below "/data/a"; the size test refuses the
// folder itself.
bool LiesBelow(const WideString& inner, const WideString& outer) {
  return inner.size() > outer.size() + 1 && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == u'/';
}

}  // namespace

bool IsDeviceFile(const WideString& path, const WideString& deviceFolder) {
  return LiesBelow(CanonicalPath(path), CanonicalPath(deviceFolder));
}

bool StillBeingWritten(const WideString& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_time_type written = fs::last_write_time(ToOsPath(path), error);
  if (error) return false;
  const auto age = fs::file_time_type::clock::now() - written;
  // A date ahead gives a negative age, which passes this test too.
  return std::chrono::duration_cast<std::chrono::milliseconds>(age).count() <= ScaledMs(kSettleMs);
}

std::optional<LFileStamp> FileStampOf(const WideString& path) {
  std::error_code error;
  const std::string os = ToOsPath(path);
  const uintmax_t size = std::filesystem::file_size(os, error);
  if (error) return std::nullopt;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(os, error);
  if (error) return std::nullopt;
  return LFileStamp{size, time};
}

// Keys are the root's text plus the names listed, so Written() finds a stamp only for a path
// spelled the same way.
void LWalkSettle::TakeStamps(const WideString& folder) {
  const WideString prefix = IncludeTrailingBackslash(folder);
  for (const LFolderItem& item : ListFolderItems(prefix).items) {
    if (item.folder) {
      TakeStamps(prefix + item.name);
    } else if (!item.linkedFolder && StillBeingWritten(prefix + item.name)) {
      if (const std::optional<LFileStamp> stamp = FileStampOf(prefix + item.name)) stamps_[prefix + item.name] = *stamp;
    }
  }
}

bool LWalkSettle::Written(const WideString& path, const std::function<bool()>& going) {
  if (!StillBeingWritten(path)) return true;
  if (!takenAt_) {
    takenAt_ = std::chrono::steady_clock::now();
    TakeStamps(root_);
    Log(0, u"LMonitorDev::ImportHistory", WideString(static_cast<int32_t>(stamps_.size())) + u" files may still be written; they are looked at again after the settle time");
  }
  // Counted from the stamps, not from this call: unscaled, a call 4 s after them waits 11 s, and
  // one after 16 s not at all.
  const auto settled = *takenAt_ + std::chrono::milliseconds(ScaledMs(kSettleMs));
  constexpr int64_t kPollMs = 250;
  while (std::chrono::steady_clock::now() < settled) {
    if (!going()) return false;
    // Sleeps in short slices so that going() is asked often, and never past the end of the span.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(settled - std::chrono::steady_clock::now(),
                                                                              std::chrono::milliseconds(ScaledMs(kPollMs))));
  }
  // A file that came after the stamps has none, and one now gone gives no stamp to match: both are
  // false.
  const auto taken = stamps_.find(path);
  return taken != stamps_.end() && FileStampOf(path) == taken->second;
}

bool LTickSettle::StillBeingWritten(const WideString& path) {
  const std::optional<LFileStamp> stamp = FileStampOf(path);
  if (!stamp) return false;
  // A date no longer ahead is judged by age alone. The "::" picks the free function; without it
  // this method would call itself.
  if (stamp->time <= std::filesystem::file_time_type::clock::now()) {
    seen_.erase(path);
    return ::StillBeingWritten(path);
  }
  const auto now = std::chrono::steady_clock::now();
  const auto [entry, fresh] = seen_.try_emplace(path, Seen{*stamp, now, now});
  entry->second.looked = now;
  // A new size or time starts the span again: changed at 10 s, an unscaled file is held until
  // after 25 s.
  if (fresh || !(entry->second.stamp == *stamp)) {
    entry->second.stamp = *stamp;
    entry->second.since = now;
    return true;
  }
  return now - entry->second.since <= std::chrono::milliseconds(ScaledMs(kSettleMs));
}

bool LTickSettle::TreeStillBeingWritten(const WideString& folder, bool recurse) {
  const WideString prefix = IncludeTrailingBackslash(folder);
  // Every file is looked at, so that each one's span starts at the first tick that met it.
  bool writing = false;
  for (const LFolderItem& item : ListFolderItems(prefix).items) {
    if (item.folder) {
      if (recurse && TreeStillBeingWritten(prefix + item.name, true)) writing = true;
    } else if (!item.linkedFolder && StillBeingWritten(prefix + item.name)) {
      writing = true;
    }
  }
  return writing;
}

void LTickSettle::Prune() {
  // Four spans, 60 s unscaled. A file looked at less often than this loses its entry, and its span
  // starts anew.
  const auto forgotten = std::chrono::steady_clock::now() - 4 * std::chrono::milliseconds(ScaledMs(kSettleMs));
  std::erase_if(seen_, [&](const auto& entry) { return entry.second.looked < forgotten; });
}

WideString ExcludeTrailingSeparators(WideString path) {
  while (!path.empty() && (path.back() == u'/' || path.back() == u'\\')) path.pop_back();
  return path;
}

// Compares text only, with no links or ".." resolved: "D:\dev\p1\a.tif" below "D:/dev/" gives
// "p1/a.tif".
WideString PathBelow(const WideString& path, const WideString& folder) {
  const WideString inner = ExcludeTrailingSeparators(WithSlashes(path));
  const WideString outer = ExcludeTrailingSeparators(WithSlashes(folder));
  if (!LiesBelow(inner, outer)) return WideString();
  return WideString(inner.substr(outer.size() + 1));
}

namespace {

// Lower-cases ASCII letters only: multi-byte names keep their characters.
WideString AsciiLower(WideString text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

}  // namespace

// The exact name wins over one differing in case. The folder part must already match as the file
// system wants it.
WideString ExistingPathNoCase(const WideString& path) {
  if (FileExists(path)) return path;
  const WideString folder = IncludeTrailingBackslash(ExtractFileDir(path));
  const WideString wanted = AsciiLower(ExtractFileName(path));
  for (const LFolderItem& item : ListFolderItems(folder).items)
    if (!item.folder && !item.linkedFolder && AsciiLower(item.name) == wanted) return folder + item.name;
  return path;
}
