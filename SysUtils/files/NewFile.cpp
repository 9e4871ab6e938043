#include "SysUtils/NewFile.h"

#include <cerrno>
#include <stdexcept>

#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "platform/OsFiles.h"
#include "platform/PosixFile.h"

std::unique_ptr<LNewFile> LNewFile::Create(const WideString& path) {
  return Create(path, platform::NewFileMode(ToOsPath(path)) & ~platform::ProcessUmask());
}

std::unique_ptr<LNewFile> LNewFile::Create(const WideString& path, unsigned completeMode) {
  std::string os = ToOsPath(path);
  auto file = std::make_unique<platform::PosixFile>();
  // Exclusive: two writers of one name never write into the same file. Until Commit nobody may
  // read it, its owner included: that marks it unfinished.
  if (!file->CreateNew(os, 0u)) {
    if (file->LastError() == EEXIST) return nullptr;
    throw std::runtime_error(GetLastErrorText(file->LastError()) + AnsiString(path));
  }
  platform::PosixFile* raw = file.get();
  return std::unique_ptr<LNewFile>(
      new LNewFile(std::move(os), std::make_unique<LFileStream>(std::move(file)), raw, completeMode));
}

unsigned LNewFile::ModeIn(const WideString& folder) {
  // The folder's own mode decides: asked of a name inside it.
  return platform::NewFileMode(ToOsPath(folder) + "/x") & ~platform::ProcessUmask();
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
