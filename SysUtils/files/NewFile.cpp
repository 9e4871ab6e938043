#include "SysUtils/NewFile.h"

#include <cerrno>
#include <stdexcept>

#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "platform/OsFiles.h"
#include "platform/PosixFile.h"

namespace {

constexpr unsigned kReadBits = 0444;

}  // namespace

std::unique_ptr<LNewFile> LNewFile::Create(const WideString& path) {
  std::string os = ToOsPath(path);
  auto file = std::make_unique<platform::PosixFile>();
  // Exclusive: two writers of one name never write into the same file.
  if (!file->CreateNew(os, std::string())) {
    if (file->LastError() == EEXIST) return nullptr;
    throw std::runtime_error(GetLastErrorText(file->LastError()) + AnsiString(path));
  }
  // Created with the permissions of any new file (the umask applied), kept for Commit; until then
  // nobody may read it.
  unsigned mode = 0;
  if (!file->Mode(mode) || !file->SetMode(mode & ~kReadBits)) {
    const int error = file->LastError();
    file.reset();
    platform::RemoveFile(os);
    throw std::runtime_error(GetLastErrorText(error) + AnsiString(path));
  }
  platform::PosixFile* raw = file.get();
  return std::unique_ptr<LNewFile>(new LNewFile(std::move(os), std::make_unique<LFileStream>(std::move(file)), raw, mode));
}

LNewFile::LNewFile(std::string path, std::unique_ptr<LFileStream> stream, platform::PosixFile* file, unsigned mode)
    : path_(std::move(path)), stream_(std::move(stream)), file_(file), mode_(mode) {}

LNewFile::~LNewFile() {
  if (committed_) return;
  stream_.reset();
  platform::RemoveFile(path_);
}

void LNewFile::Commit() {
  if (committed_) return;
  if (!file_->SetMode(mode_)) throw std::runtime_error(GetLastErrorText(file_->LastError()) + AnsiString(FromOsPath(path_)));
  stream_->Close();
  committed_ = true;
}

bool LNewFile::IsUnfinished(const WideString& path) { return platform::IsOwnerUnreadableFile(ToOsPath(path)); }
