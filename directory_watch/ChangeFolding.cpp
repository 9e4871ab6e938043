#include "ChangeFolding.h"

#include <array>

namespace {

// Side files of the device software, partial downloads, and the task files themselves.
constexpr std::array<std::u16string_view, 8> kSkippedExtensions = {u"bmp", u"png", u"part", u"xml",
                                                                   u"cti", u"cix", u"cii", u"ini"};

constexpr size_t kFoldersHeld = 1024;

WideString LastExtension(const WideString& name) {
  const size_t dot = name.find_last_of(u'.');
  if (dot == WideString::npos) return WideString();
  return WideString(name.substr(dot + 1)).LowerCase();
}

WideString FolderPart(const WideString& name) {
  const size_t separator = name.find_last_of(u"/\\");
  return separator == WideString::npos ? WideString() : WideString(name.substr(0, separator));
}

}  // namespace

LChangeFolding::LChangeFolding(bool fileMode, Clock::duration quietSpan, Clock::time_point start)
    : fileMode_(fileMode), quietSpan_(quietSpan), lastTaskTime_(start) {
  if (!fileMode_) folderTasks_[WideString()] = start;
}

LChangeFolding::Outcome LChangeFolding::Take(const WideString& name, const std::function<LItemKind()>& kindOf,
                                             Clock::time_point now) {
  // Records of one name are one change only while they come close together: a device that
  // pauses longer mid-file may have had the first part taken already, so the rest is news.
  const bool repeated = name == lastName_ && now - lastNameTime_ <= quietSpan_;
  lastName_ = name;
  lastNameTime_ = now;
  if (repeated) return Outcome::RepeatedName;
  if (kindOf() != LItemKind::File) return Outcome::NotAFile;

  WideString task;
  if (fileMode_) {
    extension_ = LastExtension(name);
    for (std::u16string_view skipped : kSkippedExtensions)
      if (std::u16string_view(extension_) == skipped) return Outcome::SkippedExtension;
    task = name;
  } else {
    task = FolderPart(name);
  }
  // The last task starts out as the empty folder at the start of the watch, so a file directly
  // in the watched folder (folder mode) is quiet for the first span after the start.
  if (fileMode_) {
    if (task == lastTask_ && now - lastTaskTime_ <= quietSpan_) return Outcome::Quiet;
    lastTask_ = task;
    lastTaskTime_ = now;
  } else {
    const auto written = folderTasks_.find(task);
    if (written != folderTasks_.end() && now - written->second <= quietSpan_) return Outcome::Quiet;
    // Folders quiet for longer are forgotten once many are held: their next change is news anyway.
    if (folderTasks_.size() >= kFoldersHeld)
      std::erase_if(folderTasks_, [&](const auto& entry) { return now - entry.second > quietSpan_; });
    folderTasks_[task] = now;
  }
  relative_ = task;
  if (!fileMode_ && task.empty()) return Outcome::RootLevelFolder;
  return Outcome::Task;
}
