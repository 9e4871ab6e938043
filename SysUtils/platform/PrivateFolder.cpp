/*
 * Creates folders and file copies that only the owner can open. Failures are logged here and come
 * back as false or an empty string, so callers need not log the cause again.
 */
#include "SysUtils/PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include <cerrno>
#include <cstring>

#include "SysUtils/DurableFile.h"
#include "SysUtils/Log.h"
#include "SysUtils/Paths.h"
#include "platform/OsFiles.h"

bool ForcePrivateDirectories(const WideString& path) {
  // What these folders hold is reported safe once flushed: their own entries are flushed first.
  if (!ForceDurableDirectories(path)) return false;
  const int error = platform::MakeFolderPrivate(ToOsPath(path));
  if (error == 0) return true;
  Log(2, u"ForcePrivateDirectories", WideString(std::strerror(error)) + u" " + path);
  return false;
}

WideString CreatePrivateFolderIn(const WideString& parent, const WideString& prefix) {
  std::string pattern = ToOsPath(parent) + "/" + ToOsPath(prefix) + "XXXXXX";
  // mkdtemp replaces the six X characters in the pattern's own buffer and creates the folder with
  // mode 0700. The parent must already exist.
  if (::mkdtemp(pattern.data()) != nullptr) return FromOsPath(pattern);
  Log(2, u"CreatePrivateFolderIn", WideString(std::strerror(errno)) + u" " + parent);
  return WideString();
}

bool CopyFilePrivate(const WideString& from, const WideString& to) {
  const std::string source = ToOsPath(from), target = ToOsPath(to);
  std::string reason;
  {
    std::ifstream in(source, std::ios::binary);
    // O_NOFOLLOW makes the open fail when the target name is a symbolic link.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (!in || fd < 0) {
      if (fd >= 0) ::close(fd);
      Log(2, u"CopyFilePrivate", WideString(std::strerror(errno)) + u" " + from);
      return false;
    }
    char buffer[64 * 1024];
    // The mode given to open counts only for a new file and is cut by the umask; this sets it on
    // an existing target too.
    bool written = ::fchmod(fd, 0700) == 0;
    while (written && in) {
      in.read(buffer, sizeof buffer);
      // A write may take less than asked: after 40000 of 65536 bytes the next one starts at offset
      // 40000.
      for (std::streamsize done = 0; written && done < in.gcount();) {
        const ssize_t n = ::write(fd, buffer + done, static_cast<size_t>(in.gcount() - done));
        written = n > 0;
        done += n > 0 ? n : 0;
      }
    }
    // close stands first so that it runs even after a failed write; its own error also fails the
    // copy.
    written = ::close(fd) == 0 && written;
    if (!written) reason = "write failed";
  }
  if (reason.empty()) {
    std::ifstream left(source, std::ios::binary), right(target, std::ios::binary);
    // Reads both files back. With both ends given, a difference in length counts too, which also
    // catches a source read that stopped early.
    if (!std::equal(std::istreambuf_iterator<char>(left), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(right), std::istreambuf_iterator<char>()))
      reason = "the copy differs";
  }
  if (reason.empty()) return true;
  Log(2, u"CopyFilePrivate", FromOsPath(reason) + u" " + to);
  return false;
}
