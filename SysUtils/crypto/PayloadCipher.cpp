/*
 * Encrypts text into a payload made of one character naming the key, followed by the Base64 of the
 * ciphertext, and turns such a payload back into text. Encryption draws the key's index at random,
 * and decryption recovers it from the first character, so both ends need the same key table and
 * index alphabet in the shared settings.
 */
#include "SysUtils/PayloadCipher.h"

#include "SysUtils/CipherKey.h"
#include "SysUtils/PayloadCipherSettings.h"
#include "platform/RandomSource.h"

namespace {

constexpr int32_t kAes256 = 1;

}  // namespace

AnsiString EncryptPayload(const AnsiString& plainText) {
  const auto& settings = LPayloadCipherSettings::Instance();
  const auto index = static_cast<uint32_t>(platform::Random64() % LPayloadCipherSettings::kKeyCount);
  const LCipherKey key(settings.KeyText(index), kAes256);
  const AnsiString cipherText = key.Encrypt(plainText);
  // A lone index character would read as an empty answer at the other end; say so here instead.
  if (cipherText.empty()) return AnsiString();
  AnsiString payload(settings.IndexCharacter(index));
  payload.append(cipherText.Base64Encode());
  return payload;
}

AnsiString DecryptPayload(const AnsiString& payload) {
  if (payload.empty()) return AnsiString();
  const auto& settings = LPayloadCipherSettings::Instance();
  const int32_t found = settings.KeyIndexOf(payload[0]);
  // A character that stands for no key selects key 0.
  const uint32_t index = found < 0 ? 0 : static_cast<uint32_t>(found);
  const AnsiString body(payload.data() + 1, payload.size() - 1);
  const LCipherKey key(settings.KeyText(index), kAes256);
  return key.Decrypt(body.Base64Decode());
}
