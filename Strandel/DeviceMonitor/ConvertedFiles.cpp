/*
 * Keeps one snapshot per path under a single lock, so that a fresh TakenFileOf result can be
 * compared with the last one remembered.
 */
#include "ConvertedFiles.h"

#include <sys/stat.h>

#include "SysUtils/Paths.h"

std::optional<LTakenFile> TakenFileOf(const WideString& path) {
  struct stat info {};
  if (::stat(ToOsPath(path).c_str(), &info) != 0) return std::nullopt;
  return LTakenFile{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                    static_cast<int64_t>(info.st_size),
                    static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                    static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

bool ConvertedFiles::Holds(const WideString& path, const LTakenFile& file) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = files_.find(path);
  return found != files_.end() && found->second == file;
}

void ConvertedFiles::Remember(const WideString& path, const LTakenFile& file) {
  std::lock_guard<std::mutex> hold(lock_);
  // At the cap the whole map goes, even when path is already in it; a forgotten file then counts
  // as not held.
  if (files_.size() >= kRemembered) files_.clear();  // a day's files are far fewer
  files_[path] = file;
}
