/*
 * Copies a file so that the target name gets the complete content or keeps what it had, and
 * compares two files byte by byte.
 */
#include "SysUtils/FileCopy.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "PosixFile.h"
#include "SysUtils/Paths.h"

namespace fs = std::filesystem;

bool CopyFileWhole(const WideString& from, const WideString& to, int32_t* error) {
  const std::string source = ToOsPath(from);
  const std::string target = ToOsPath(to);
  // The temporary file sits beside the target, so the rename stays within one folder and replaces
  // the target in one step.
  const std::string temporary = target + ".~" + platform::RandomHex(12) + ".tmp";
  std::error_code failure;
  if (fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, failure)) {
    fs::rename(temporary, target, failure);
    if (!failure) return true;
  } else if (!failure) {
    // copy_file can return false without setting a code; the caller still gets a nonzero error.
    failure = std::make_error_code(std::errc::io_error);
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
  if (error) *error = failure.value();
  return false;
}

bool SameFileContent(const WideString& first, const WideString& second) {
  std::error_code error;
  // A failed size query returns the largest value, so one missing file already differs; if both
  // fail, error is set.
  if (fs::file_size(ToOsPath(first), error) != fs::file_size(ToOsPath(second), error) || error) return false;
  std::ifstream a(ToOsPath(first), std::ios::binary);
  std::ifstream b(ToOsPath(second), std::ios::binary);
  if (!a || !b) return false;
  constexpr size_t kBlock = 1 << 16;
  std::string x(kBlock, '\0'), y(kBlock, '\0');
  for (;;) {
    a.read(x.data(), kBlock);
    b.read(y.data(), kBlock);
    const std::streamsize n = a.gcount();
    if (n != b.gcount() || x.compare(0, n, y, 0, n) != 0) return false;
    // A short block means the end or a read error; only the end of both files counts as equal.
    if (n < static_cast<std::streamsize>(kBlock)) return a.eof() && b.eof();
  }
}
