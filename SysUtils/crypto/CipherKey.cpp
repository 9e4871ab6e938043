#include "SysUtils/CipherKey.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "SysUtils/CipherSettings.h"
#include "SysUtils/Log.h"
#include "SysUtils/TripleDes.h"

namespace {

constexpr size_t kAesBlock = 16;
constexpr size_t kDesBlock = 8;
constexpr size_t kKeyTextLimit = 180;

// The envelope: signed 32-bit little-endian length, the bytes, zeros up to a whole block. Empty
// (a failure) when the length does not fit its field.
std::vector<uint8_t> MakeEnvelope(const AnsiString& plainText, size_t block) {
  if (plainText.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 2 * block) return {};
  const uint32_t n = static_cast<uint32_t>(plainText.size());
  std::vector<uint8_t> envelope((4 + n + block - 1) / block * block, 0);
  for (int i = 0; i < 4; ++i) envelope[i] = static_cast<uint8_t>(n >> (8 * i));
  std::memcpy(envelope.data() + 4, plainText.data(), n);
  return envelope;
}

// AES in ECB mode over whole 16-byte blocks, in place. False when the transform fails.
bool AesEcb(const uint8_t* key, int32_t mode, bool encrypt, std::vector<uint8_t>& data) {
  if (data.size() % kAesBlock != 0 || data.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  const EVP_CIPHER* cipher = mode == 0 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, nullptr, encrypt ? 1 : 0) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int written = 0;
  if (!data.empty() &&
      EVP_CipherUpdate(ctx.get(), data.data(), &written, data.data(), static_cast<int>(data.size())) != 1)
    return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), data.data() + written, &tail) != 1) return false;
  return static_cast<size_t>(written + tail) == data.size();
}

AnsiString BytesToText(const std::string& text) { return AnsiString(text.data(), text.size()); }

}  // namespace

LCipherKey::LCipherKey(const AnsiString& keyText, int32_t mode) : mode_(mode) {
  SetKey(keyText);
  alphabet_ = LCipherSettings::Instance().BlockAlphabet();
}

LCipherKey::LCipherKey(const AnsiString& keyText) {
  SetKey(keyText);
  alphabet_ = LCipherSettings::Instance().ChainedAlphabet();
}

const TripleDesContext& LCipherKey::ChainStart(bool encipher) const {
  // The round keys once per key and direction, not per text: a record enciphers or deciphers
  // several texts with one key.
  std::optional<TripleDesContext>& start = encipher ? encipherStart_ : decipherStart_;
  if (!start) TripleDesInit(start.emplace(), key_.data(), key_.data(), encipher);
  return *start;
}

void LCipherKey::SetKey(const AnsiString& keyText) {
  key_.fill(0);
  if (keyText.size() >= kKeyTextLimit) {
    std::memcpy(key_.data(), keyText.data(), kKeyTextLimit);
  } else {
    // Up to and including the first NUL; the buffer is already zero after it.
    const size_t count = std::min(keyText.size(), std::strlen(keyText.c_str()));
    std::memcpy(key_.data(), keyText.data(), count);
  }
}

int32_t LCipherKey::EnvelopeLength(const std::vector<uint8_t>& envelope) {
  if (envelope.size() < 4) return 0;
  const uint32_t n = uint32_t{envelope[0]} | (uint32_t{envelope[1]} << 8) | (uint32_t{envelope[2]} << 16) |
                     (uint32_t{envelope[3]} << 24);
  return static_cast<int32_t>(n);
}

AnsiString LCipherKey::EnvelopeText(const std::vector<uint8_t>& envelope) {
  const int32_t n = EnvelopeLength(envelope);
  // A length the envelope cannot hold means a wrong key or a cut-off text: nothing of it is
  // trusted, so a truncated cipher text never passes for a shorter plain text.
  if (n <= 0 || static_cast<size_t>(n) > envelope.size() - 4) return AnsiString();
  const size_t limit = static_cast<size_t>(n);
  const auto* begin = reinterpret_cast<const char*>(envelope.data() + 4);
  const auto* nul = static_cast<const char*>(std::memchr(begin, 0, limit));
  return AnsiString(begin, nul ? static_cast<size_t>(nul - begin) : limit);
}

AnsiString LCipherKey::Encrypt(const AnsiString& plainText) const {
  try {
    if (!alphabet_) return AnsiString();
    std::vector<uint8_t> envelope = MakeEnvelope(plainText, kAesBlock);
    if (envelope.empty() || !AesEcb(key_.data(), mode_, true, envelope)) return AnsiString();
    return BytesToText(alphabet_->EncodeWords(envelope));
  }
  LOG_CATCH_ALL(u"LCipherKey::Encrypt")
  return AnsiString();
}

bool LCipherKey::BlockDecipher(std::string_view text, std::vector<uint8_t>& envelope) const {
  envelope.clear();
  if (!alphabet_ || alphabet_->DecodeWords(text, envelope) != LCipherAlphabet::DecodeResult::Ok) return false;
  // An incomplete trailing block has no meaning: the whole text is refused.
  if (envelope.empty() || envelope.size() % kAesBlock != 0) return false;
  return AesEcb(key_.data(), mode_, false, envelope);
}

AnsiString LCipherKey::Decrypt(const AnsiString& cipherText) const {
  try {
    if (cipherText.empty()) return AnsiString();
    std::vector<uint8_t> envelope;
    if (!BlockDecipher(cipherText, envelope)) return AnsiString();
    return EnvelopeText(envelope);
  }
  LOG_CATCH_ALL(u"LCipherKey::Decrypt")
  return AnsiString();
}

AnsiString LCipherKey::StringEncrypt(const AnsiString& plainText) const {
  try {
    if (plainText.empty() || !alphabet_) return AnsiString();
    std::vector<uint8_t> envelope = MakeEnvelope(plainText, kDesBlock);
    if (envelope.empty()) return AnsiString();
    TripleDesContext context = ChainStart(true);
    if (TripleDesCbc(context, envelope.data(), envelope.data(), envelope.size()) != 0) return AnsiString();
    return BytesToText(alphabet_->EncodeWords(envelope));
  }
  LOG_CATCH_ALL(u"LCipherKey::StringEncrypt")
  return AnsiString();
}

AnsiString LCipherKey::StringDecrypt(const AnsiString& cipherText) const {
  try {
    if (cipherText.empty() || !alphabet_) return AnsiString();
    std::vector<uint8_t> envelope;
    size_t badOffset = 0;
    const auto decoded = alphabet_->DecodeWords(cipherText, envelope, &badOffset);
    if (decoded == LCipherAlphabet::DecodeResult::BadCharacter) {
      // The text may be a secret typed in the clear where an enciphered one belongs: only its
      // shape is logged.
      Log(2, u"LCipherKey::StringDecrypt",
          WideString().Format("Decryption failure,input: (%d characters, character outside the alphabet at offset %d)",
                              static_cast<int32_t>(std::min<size_t>(cipherText.size(), INT32_MAX)),
                              static_cast<int32_t>(std::min<size_t>(badOffset, INT32_MAX))));
      return AnsiString();
    }
    if (decoded != LCipherAlphabet::DecodeResult::Ok || envelope.size() % kDesBlock != 0) return AnsiString();
    TripleDesContext context = ChainStart(false);
    if (TripleDesCbc(context, envelope.data(), envelope.data(), envelope.size()) != 0) return AnsiString();
    return EnvelopeText(envelope);
  }
  LOG_CATCH_ALL(u"LCipherKey::StringDecrypt")
  return AnsiString();
}
