#include "SpillFile.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "SysUtils/Log.h"
#include "SysUtils/UniqueId.h"

namespace fs = std::filesystem;

// One private folder of spill files, removed with anything still in it when the last spill file
// that shares it goes.
class LSpillFolder {
 public:
  LSpillFolder() : path_(MakePrivate()) {}
  ~LSpillFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
    if (error) Log(1, u"LSpillFolder::~LSpillFolder", WideString(("Cannot delete " + path_.string()).c_str()));
  }
  LSpillFolder(const LSpillFolder&) = delete;
  LSpillFolder& operator=(const LSpillFolder&) = delete;

  const fs::path& Path() const { return path_; }

 private:
  static fs::path MakePrivate() {
    // A fresh name each time: a folder left by someone else is never taken over.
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

  const fs::path path_;
};

namespace {

// The folder the open spill files share, made when none is open. The record of it is never
// destroyed: a connection thread may still make or close a spill file while the process's static
// objects are being destroyed at its end.
std::shared_ptr<LSpillFolder> SharedSpillFolder() {
  struct Current {
    std::mutex lock;
    std::weak_ptr<LSpillFolder> folder;
  };
  static Current& current = *new Current;
  std::lock_guard<std::mutex> hold(current.lock);
  std::shared_ptr<LSpillFolder> folder = current.folder.lock();
  if (!folder) {
    folder = std::make_shared<LSpillFolder>();
    current.folder = folder;
  }
  return folder;
}

WideString FromUtf8(const std::string& text) {
  WideString wide;
  wide.AssignUtf8(text.c_str(), static_cast<int32_t>(text.size()));
  return wide;
}

}  // namespace

LSpillFile::LSpillFile() : folder_(SharedSpillFolder()) {
  const fs::path path = folder_->Path() / ("data-" + std::to_string(CreateUniqueID()) + ".tmp");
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
