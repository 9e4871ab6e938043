/*
 * Deletes the queue's files or sets them aside in its error folder, and lists in delete.ini those
 * that could not be handled. DeleteTempFile and MoveErrorFile first refuse paths outside the queue
 * folder, while DeleteRecordFile and DeleteAttachedFile make no such check. ReplayDeleteList takes
 * a saved list through the first two again and writes back what still fails. A file found to be
 * gone already counts as success.
 */
#include "Strandel/TempFileRemoval.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "Strandel/QueueFolder.h"
#include "SysUtils/DateTime.h"
#include "SysUtils/IniFileConfig.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/PrivateFolder.h"
#include "SysUtils/SystemError.h"

namespace fs = std::filesystem;

namespace {

std::mutex& DeleteListLock() {
  static std::mutex lock;
  return lock;
}

void Record(const char16_t* section, const WideString& path) {
  // Held from load to save: two threads recording at once could otherwise each write back a list
  // without the other's entry.
  std::lock_guard<std::mutex> guard(DeleteListLock());
  LIniFileConfig list;
  list.LoadFromFile(GetQueueFolder() + u"delete.ini");
  // The path is the key, and the default differs from the stored value, which tells an unlisted
  // path from a listed one.
  if (list.ReadString(section, path, u"?") == u"") return;  // entered already
  list.WriteString(section, path, u"");
  list.SaveToFile(u"");
}

void MakeWritable(const fs::path& file) {
  std::error_code ignored;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ignored);
}

// A record names the files to delete or set aside; one that names a file elsewhere was not
// written by the queue, and the file is left alone.
bool RefusedOutsideQueue(const WideString& path, const char16_t* tag) {
  if (IsQueuePath(path)) return false;
  Log(2, tag, u"A path outside the queue folder is left alone: " + path);
  return true;
}

}  // namespace

bool DeleteTempFile(WideString path) {
  if (RefusedOutsideQueue(path, u"DeleteTempFile")) return false;
  return DeleteRecordFile(path);
}

bool DeleteRecordFile(WideString path) {
  const fs::path file = ToOsPath(path);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return true;
  MakeWritable(file);
  if (fs::remove(file, error) && !error) return true;
  // remove returns false without an error when the file vanished after the check above; the log
  // line still needs a reason.
  if (!error) error = std::make_error_code(std::errc::io_error);
  Log(2, u"DeleteTempFile", GetLastErrorTextW(error.value()) + u":" + path);
  Record(u"delete", path);
  return false;
}

bool MoveErrorFile(WideString path) {
  if (RefusedOutsideQueue(path, u"MoveErrorFile")) return false;
  const fs::path file = ToOsPath(path);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(file, error))) return true;
  MakeWritable(file);
  const WideString folder = GetQueueFolder() + u"error/";
  ForcePrivateDirectories(folder);
  const fs::path target = ToOsPath(folder + ExtractFileName(path));
  // A link, then the removal of the old name: unlike a rename it never replaces a file there.
  fs::create_hard_link(file, target, error);
  // A hard link cannot span volumes, so the file is copied instead, still failing if the target
  // exists.
  if (error == std::errc::cross_device_link) {
    error.clear();
    fs::copy_file(file, target, fs::copy_options::none, error);
  }
  if (!error) {
    fs::remove(file, error);
    if (!error) return true;
    // The new name is taken back so the file does not stay under both; the separate code keeps the
    // first error for the log.
    std::error_code ignored;
    fs::remove(target, ignored);
  }
  Log(2, u"MoveErrorFile", GetLastErrorTextW(error.value()) + u":" + path);
  Record(u"error", path);
  return false;
}

bool DeleteAttachedFile(WideString path) {
  const fs::path file = ToOsPath(path);
  std::error_code error;
  const fs::file_status status = fs::symlink_status(file, error);
  if (!fs::exists(status)) return true;
  // remove would also take an empty directory, so directories are turned away first and logged as
  // an invalid argument.
  if (!fs::is_directory(status) && fs::remove(file, error) && !error) return true;
  if (!error) error = std::make_error_code(std::errc::invalid_argument);
  Log(2, u"DeleteAttachedFile", GetLastErrorTextW(error.value()) + u":" + path);
  return false;
}

void ReplayDeleteList(const WideString& path) {
  LIniFileConfig previous;
  if (FileExists(path)) previous.LoadFromFile(path);
  LStringList deletes, errors;
  previous.ReadSection(u"delete", deletes);
  previous.ReadSection(u"error", errors);
  // A failure is logged by the removal itself; only what is still left, and still the queue's,
  // goes into the new list.
  LIniFileConfig remaining;
  // Of three entries, one deleted, one still locked and one outside the queue, only the locked one
  // is kept.
  for (uint32_t i = 0; i < deletes.Count(); ++i)
    if (!DeleteTempFile(deletes[i]) && IsQueuePath(deletes[i])) remaining.WriteString(u"delete", deletes[i], u"");
  for (uint32_t i = 0; i < errors.Count(); ++i)
    if (!MoveErrorFile(errors[i]) && IsQueuePath(errors[i])) remaining.WriteString(u"error", errors[i], u"");
  remaining.WriteString(u"time", u"current", LDateTime::Now().ToString());
  remaining.SaveToFile(path);
}
