// The request payload cipher's deciphering entry point on arbitrary payloads. Raw inputs exercise
// the index character and the Base64 reader; when the first byte's top bit is set, the rest is
// mapped onto the block alphabet and Base64-encoded, so that inputs reach the AES transform and
// the envelope checks under every key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SysUtils/CipherSettings.h"
#include "SysUtils/Log.h"
#include "SysUtils/PayloadCipher.h"
#include "SysUtils/PayloadCipherSettings.h"
#include "QuietLogSink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;
  if (size == 0) return 0;
  if ((data[0] & 0x80) == 0) {
    (void)DecryptPayload(AnsiString(reinterpret_cast<const char*>(data), size));
    return 0;
  }
  const auto alphabet = LCipherSettings::Instance().BlockAlphabet()->Characters();
  std::string text(size - 1, '0');
  for (size_t i = 1; i < size; ++i) text[i - 1] = alphabet[data[i] % alphabet.size()];
  const char index = LPayloadCipherSettings::Instance().IndexCharacter((data[0] & 0x7F) % LPayloadCipherSettings::kKeyCount);
  const AnsiString payload = AnsiString(index) + AnsiString(text.data(), text.size()).Base64Encode();
  (void)DecryptPayload(payload);
  return 0;
}
