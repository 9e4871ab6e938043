/*
 * Makes uniquely named files in the temporary folder and answers two small questions about a
 * folder path and a file's size. A failure to create or rename the file is logged and comes back
 * as an empty path.
 */
#include "SysUtils/TempFiles.h"

#include <cerrno>

#include "SysUtils/FileStream.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "platform/PosixFile.h"
#include "platform/TempFiles.h"

namespace {

// Renames that lose to another file of the new name are retried with a fresh name this often.
constexpr int kRenameAttempts = 100;

void LogFailure(int error, const WideString& what) { Log(2, u"CreateTempFile", GetLastErrorTextW(error) + what); }

}  // namespace

WideString CreateTempFile(WideString extension) {
  // The new name must stay in the temporary folder.
  if (extension.Contains(u"/") || extension.Contains(u"\\")) {
    LogFailure(EINVAL, extension);
    return WideString();
  }
  const std::string folder = platform::TempFolderPath();
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    std::string created;
    if (const int error = platform::CreateUniqueFile(folder, "lw", ".tmp", created); error != 0) {
      LogFailure(error, FromOsPath(folder));
      return WideString();
    }
    const WideString path = FromOsPath(created);
    if (extension.empty()) return path;
    // The extension is appended as given and must bring its own dot: "a.tmp" becomes "a.txt" with
    // ".txt", but "atxt" with "txt".
    const WideString renamed = ChangeFileExt(path, extension);
    if (renamed == path) return path;
    const int error = platform::RenameNoReplace(created, ToOsPath(renamed));
    if (error == 0) return renamed;
    // Neither a retry nor an error may leave the ".tmp" file behind. Only a taken name is worth
    // another round.
    platform::RemoveFile(created);
    if (error != EEXIST) {
      LogFailure(error, renamed);
      return WideString();
    }
  }
  LogFailure(EEXIST, FromOsPath(folder));
  return WideString();
}

WideString GetSpecialFolderPath() { return IncludeTrailingBackslash(FromOsPath(platform::LocalDataFolderPath())); }

uint32_t GetFileLength(WideString path) {
  LFileStream file(path, CFile::modeRead | CFile::shareDenyNone);
  // Only the low 32 bits are kept: a size of 4294967301 bytes gives 5.
  return static_cast<uint32_t>(file.GetSize() & 0xFFFFFFFFu);
}
