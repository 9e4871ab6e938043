/*
 * Computes the MD5 digest of a memory block or a whole stream and returns it as hexadecimal or
 * Base64 text. Both ways start with NewMd5, feed the context and end in FinishDigest, the one
 * place that writes the output. On a logged failure the output therefore keeps its former content.
 */
#include "SysUtils/GenerateHash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "SysUtils/Log.h"
#include "SysUtils/Stream.h"
#include "SysUtils/SystemError.h"

namespace {

constexpr char16_t kGenerateHashTag[] = u"GenerateHash";
// A stream is digested in pieces of this size, so that a large one is never held whole.
constexpr uint64_t kStreamPiece = 1u << 20;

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

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext NewMd5() {
  DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // A failed start also ends in a null context, so callers have one test for both failures.
  if (context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) context.reset();
  return context;
}

// The digest of what the context took, as the text of format; false (logged) when it fails.
bool FinishDigest(EVP_MD_CTX* context, AnsiString& output, int32_t format) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context, digest, &size) != 1) {
    Log(2, kGenerateHashTag, CryptoErrorText());
    return false;
  }
  const AnsiString bytes(reinterpret_cast<const char*>(digest), size);
  // Any format other than kHashBase64 gives upper-case hexadecimal. The 16 bytes of MD5 become 24
  // characters in Base64 or 32 in hexadecimal.
  if (format == kHashBase64) {
    output = bytes.Base64Encode();
    return true;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString text;
  text.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0x3F gives "3F".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 15]);
  }
  output = std::move(text);
  return true;
}

}  // namespace

bool GenerateHash(const void* data, size_t length, AnsiString& output, int32_t format) {
  // Null is accepted with length 0, which gives the digest of empty input.
  if (data == nullptr && length > 0) {
    Log(2, kGenerateHashTag, GetLastErrorTextW(EINVAL));
    return false;
  }
  DigestContext context = NewMd5();
  if (!context || (length > 0 && EVP_DigestUpdate(context.get(), data, length) != 1)) {
    Log(2, kGenerateHashTag, CryptoErrorText());
    return false;
  }
  return FinishDigest(context.get(), output, format);
}

bool GenerateStreamHash(LStream& stream, AnsiString& output, int32_t format) {
  DigestContext context = NewMd5();
  if (!context) {
    Log(2, kGenerateHashTag, CryptoErrorText());
    return false;
  }
  const uint64_t size = stream.GetSize();
  // A small stream gets a buffer of just its size; for an empty one the buffer is empty and the
  // loop below does not run.
  std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(size, kStreamPiece)));
  // The digest covers the stream from its start, wherever it stood; the old position is not
  // restored.
  stream.SetPosition(0);
  for (uint64_t done = 0; done < size;) {
    // The last piece may be shorter: 2.5 MiB is read as 1, 1 and 0.5 MiB.
    const uint64_t count = std::min<uint64_t>(piece.size(), size - done);
    // A short read fails the call, so the digest of a part never passes for that of the whole.
    if (stream_util::ReadAll(stream, piece.data(), count) != count) {
      Log(2, kGenerateHashTag, u"The stream ended before its size was read");
      return false;
    }
    if (EVP_DigestUpdate(context.get(), piece.data(), count) != 1) {
      Log(2, kGenerateHashTag, CryptoErrorText());
      return false;
    }
    done += count;
  }
  return FinishDigest(context.get(), output, format);
}

AnsiString GenerateHashString(const void* data, size_t length, int32_t format) {
  AnsiString text;
  // Empty text can only mean failure, since even empty input has a digest.
  if (!GenerateHash(data, length, text, format)) return AnsiString();
  return text;
}
