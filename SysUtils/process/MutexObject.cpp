#include "SysUtils/MutexObject.h"

#include <openssl/evp.h>

#include <cerrno>
#include <stdexcept>

#include "SysUtils/Log.h"
#include "platform/LockFile.h"

namespace {

// Lock file names stay well below the file system's 255-byte limit.
constexpr size_t kMaxEncodedName = 200;

// The lock file's name. The mutex name is outside text: every byte other than a letter, a digit,
// '-' or '_' is written as "%XX", so no name can reach another folder ("/", "..") and two
// different names never share a file. Names too long for that get their SHA-256 instead.
std::string LockFileNameFor(const std::string& utf8Name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : utf8Name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  if (encoded.size() > kMaxEncodedName) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(utf8Name.data(), utf8Name.size(), digest, &length, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 of the mutex name failed");
    encoded = "sha256-";
    for (unsigned int i = 0; i < length; ++i) {
      encoded += kHex[digest[i] >> 4];
      encoded += kHex[digest[i] & 15];
    }
  }
  return "strandel-mutex-" + encoded + ".lock";
}

}  // namespace

LMutexObject::~LMutexObject() {
  try {
    Close();
  } LOG_CATCH_ALL(u"LMutexObject::~LMutexObject")
}

bool LMutexObject::Create(const WideString& name) {
  Close();
  try {
    const std::string path = platform::LockFileFolder() + "/" + LockFileNameFor(name.ToUtf8());
    int fd = -1;
    int error = platform::OpenLockFile(path, fd);
    if (error == 0) {
      error = platform::TryLockFileExclusive(fd);
      if (error == 0 || error == EWOULDBLOCK) {
        // Held elsewhere: keep the handle, as a second opener of a named mutex does.
        handle_ = fd;
        return error == 0;
      }
      platform::CloseLockFile(fd);
    }
  } catch (const std::exception&) {
    // Reported below like any other failure to create.
  }
  if (LogLevelEnabled(2)) {
    const std::runtime_error failure(AnsiString("Failed to create Mutex ") + AnsiString(name));
    LogException(failure, __FILE__, __LINE__);
  }
  return false;
}

void LMutexObject::Close() {
  if (handle_ < 0) return;
  platform::CloseLockFile(handle_);
  handle_ = -1;
}
