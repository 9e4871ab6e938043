/*
 * Gives the host string encryption, string decryption and the user's data folder as plain UTF-16
 * pointers. Each export runs its work behind the exception barrier and keeps the result in its own
 * thread-local string. The returned pointer therefore holds until the same thread calls the same
 * export again, and a failure gives an empty string, not null.
 */
#include <cstdlib>

#include "ExportBarrier.h"
#include "Strandel/ServiceExports.h"
#include "SysUtils/CipherKey.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/Paths.h"

namespace {

// Key and text cross as UTF-16 and are ciphered as GB18030 bytes.
AnsiString ToGb18030(const char16_t* text) {
  return text ? AnsiString(codepage::Encode(codepage::kGB18030, std::u16string_view(text))) : AnsiString();
}

WideString FromGb18030(const AnsiString& text) { return WideString(codepage::Decode(codepage::kGB18030, text)); }

template <typename Cipher>
const char16_t* CipherResult(const char16_t* tag, WideString& slot, Cipher&& cipher) {
  // The slot takes the value before its pointer is handed out; the temporary would be gone by the
  // return.
  slot = ExportBarrier<WideString>(tag, WideString(), std::forward<Cipher>(cipher));
  return slot.c_str();
}

}  // namespace

const char16_t* ICipherKey_StringEncrypt(const char16_t* key, const char16_t* text) {
  thread_local WideString result;
  // A null key or text is ciphered as an empty one.
  return CipherResult(u"ICipherKey_StringEncrypt", result,
                      [&] { return FromGb18030(LCipherKey(ToGb18030(key)).StringEncrypt(ToGb18030(text))); });
}

const char16_t* ICipherKey_StringDecrypt(const char16_t* key, const char16_t* text) {
  thread_local WideString result;
  return CipherResult(u"ICipherKey_StringDecrypt", result,
                      [&] { return FromGb18030(LCipherKey(ToGb18030(key)).StringDecrypt(ToGb18030(text))); });
}

const char16_t* IGetLocalAppdataPath() {
  thread_local WideString result;
  result = ExportBarrier<WideString>(u"IGetLocalAppdataPath", WideString(), [] {
    // The folder is named, not created.
    const char* data = std::getenv("XDG_DATA_HOME");
    // A value that is not an absolute path is passed over, and HOME is tried instead.
    if (data && *data == '/') return IncludeTrailingBackslash(FromOsPath(data));
    const char* home = std::getenv("HOME");
    // With HOME as /home/u the base is /home/u/.local/share; without an absolute HOME the result
    // is empty.
    return home && *home == '/' ? IncludeTrailingBackslash(FromOsPath(home) + u"/.local/share") : WideString();
  });
  return result.c_str();
}
