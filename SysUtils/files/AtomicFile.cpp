/*
 * Replaces a file in one step: data goes through a stream into a temporary file beside the target,
 * and Commit renames it over the target. Until that rename the target keeps its old content, and
 * destroying an uncommitted object deletes the temporary file. With flushToDevice set, the data is
 * synced before the rename and the folder after it.
 */
#include "SysUtils/AtomicFile.h"

#include <cerrno>
#include <stdexcept>
#include <string_view>

#include "SysUtils/DurableFile.h"
#include "SysUtils/Paths.h"
#include "SysUtils/SystemError.h"
#include "platform/PosixFile.h"

namespace {

constexpr int kNameTries = 16;
constexpr size_t kRandomDigits = 12;

}  // namespace

LAtomicFile::LAtomicFile(const WideString& path, bool flushToDevice, unsigned newMode) : target_(ToOsPath(path)), flushToDevice_(flushToDevice) {
  auto file = std::make_unique<platform::PosixFile>();
  // A name nobody else uses: the temporary file is created, never opened over an existing one.
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    // Extending the target's own path keeps the temporary file in the same folder, so the rename
    // does not have to cross file systems.
    temporary_ = target_ + ".~" + platform::RandomHex(kRandomDigits) + ".tmp";
    if (file->CreateNew(temporary_, target_, newMode)) break;
    // Only a name collision is worth another random name; other errors, or a collision on the last
    // try, end the loop by throwing.
    if (file->LastError() != EEXIST || attempt + 1 == kNameTries)
      throw std::runtime_error(GetLastErrorText(file->LastError()) + AnsiString(path));
  }
  // stream_ takes ownership of the file, so this raw pointer is valid only while stream_ lives.
  file_ = file.get();
  stream_ = std::make_unique<LFileStream>(std::move(file));
}

bool LAtomicFile::IsTemporaryName(const WideString& fileName) {
  const size_t tail = 2 + kRandomDigits + 4;  // ".~" digits ".tmp"
  // The tail is 2 + 12 + 4 = 18 characters, and a name needs at least one more in front of it, the
  // target's own name.
  if (fileName.size() <= tail) return false;
  const std::u16string_view end(fileName.data() + fileName.size() - tail, tail);
  if (end.substr(0, 2) != std::u16string_view(u".~") || end.substr(2 + kRandomDigits) != std::u16string_view(u".tmp")) return false;
  for (char16_t c : end.substr(2, kRandomDigits))
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

LAtomicFile::~LAtomicFile() {
  if (committed_) return;
  stream_.reset();
  platform::RemoveFile(temporary_);
}

void LAtomicFile::Flush() {
  if (committed_ || flushed_) return;
  if (!file_->Sync()) throw std::runtime_error(GetLastErrorText(file_->LastError()) + AnsiString(FromOsPath(target_)));
  flushed_ = true;
}

void LAtomicFile::Close() {
  if (committed_) return;
  if (flushToDevice_) Flush();
  if (!file_->Close()) throw std::runtime_error(GetLastErrorText(file_->LastError()) + AnsiString(FromOsPath(target_)));
}

void LAtomicFile::Commit() {
  if (committed_) return;
  if ((flushToDevice_ && !flushed_ && !file_->Sync()) || !file_->Close()) throw std::runtime_error(GetLastErrorText(file_->LastError()) + AnsiString(FromOsPath(target_)));
  int error = 0;
  if (!platform::RenameReplace(temporary_, target_, error)) throw std::runtime_error(GetLastErrorText(error) + AnsiString(FromOsPath(target_)));
  // Set before the folder sync: if that sync throws, the new file is already in place and the
  // destructor must not try to remove the temporary name.
  committed_ = true;
  // The new name is only safe once the folder's entry for it is on the device too.
  if (flushToDevice_ && !SyncFolder(ExtractFileDir(FromOsPath(target_)), error))
    throw std::runtime_error(GetLastErrorText(error) + AnsiString(FromOsPath(target_)));
}
