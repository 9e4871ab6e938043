#include "SpillFile.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "SysUtils/Log.h"
#include "SysUtils/UniqueId.h"

namespace fs = std::filesystem;

namespace {

fs::path MakePrivateFolder() {
  // A fresh name each process start: a folder left by someone else is never taken over.
  for (int attempt = 0; attempt < 8; ++attempt) {
    fs::path folder = fs::temp_directory_path() / ("strandel-spill-" + std::to_string(CreateUniqueID()));
    std::error_code error;
    if (fs::create_directory(folder, error)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
      return folder;
    }
  }
  throw std::runtime_error("Cannot create the folder for spill files");
}

WideString FromUtf8(const std::string& text) {
  WideString wide;
  wide.AssignUtf8(text.c_str(), static_cast<int32_t>(text.size()));
  return wide;
}

}  // namespace

AnsiString LSpillFile::Folder() {
  static const fs::path folder = MakePrivateFolder();
  return AnsiString(folder.string());
}

LSpillFile::LSpillFile() {
  const fs::path path = fs::path(Folder().c_str()) / ("data-" + std::to_string(CreateUniqueID()) + ".tmp");
  path_ = AnsiString(path.string());
  stream_ = std::make_unique<LFileStream>(FromUtf8(path.string()), CFile::modeCreate | CFile::modeReadWrite);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

LSpillFile::~LSpillFile() {
  stream_.reset();
  std::error_code error;
  if (!fs::remove(fs::path(path_.c_str()), error) && error)
    Log(1, u"LSpillFile::~LSpillFile", WideString(("Cannot delete " + path_).c_str()));
}
