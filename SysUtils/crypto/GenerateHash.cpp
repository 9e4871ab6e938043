#include "SysUtils/GenerateHash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <memory>

#include "SysUtils/Log.h"
#include "SysUtils/SystemError.h"

namespace {

constexpr char16_t kGenerateHashTag[] = u"GenerateHash";

// The crypto library's text of its most recent error (and the queue emptied), in the same
// "(code)message" shape as the system's error texts.
WideString CryptoErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return WideString(u"(0)unknown error of the crypto library");
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return WideString(AnsiString().Format("(%u)%s", static_cast<uint32_t>(code & 0xFFFFFFFFu), text));
}

}  // namespace

bool GenerateHash(const void* data, size_t length, AnsiString& output, int32_t format) {
  if (data == nullptr && length > 0) {
    Log(2, kGenerateHashTag, GetLastErrorTextW(EINVAL));
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      (length > 0 && EVP_DigestUpdate(context.get(), data, length) != 1) ||
      EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
    Log(2, kGenerateHashTag, CryptoErrorText());
    return false;
  }
  const AnsiString bytes(reinterpret_cast<const char*>(digest), size);
  if (format == kHashBase64) {
    output = bytes.Base64Encode();
    return true;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString text;
  text.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  output = std::move(text);
  return true;
}

AnsiString GenerateHashString(const void* data, size_t length, int32_t format) {
  AnsiString text;
  if (!GenerateHash(data, length, text, format)) return AnsiString();
  return text;
}
