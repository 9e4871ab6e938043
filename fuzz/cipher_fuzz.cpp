// Deciphering entry points of the string cipher on arbitrary cipher text and key bytes. The first
// input byte picks the key length, the next bytes are the key text, the rest is the cipher text;
// inputs made only of alphabet characters reach the block transforms and the envelope checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SysUtils/CipherKey.h"
#include "SysUtils/CipherSettings.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"
#include "QuietLogSink.h"

namespace {

// Half of the inputs are mapped onto the alphabet so that most of them decode.
std::string OntoAlphabet(const uint8_t* data, size_t size, std::string_view alphabet) {
  std::string text(size, '0');
  for (size_t i = 0; i < size; ++i) text[i] = alphabet[data[i] % alphabet.size()];
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietSink sink;
  static bool installed = (SetLogSink(&sink), true);
  (void)installed;
  if (size < 2) return 0;
  const bool mapped = data[0] & 0x80;
  const size_t keyLength = std::min<size_t>(data[0] & 0x3F, size - 1);
  const AnsiString keyText(reinterpret_cast<const char*>(data + 1), keyLength);
  const uint8_t* body = data + 1 + keyLength;
  const size_t bodySize = size - 1 - keyLength;
  auto& settings = LCipherSettings::Instance();

  const std::string blockText = mapped ? OntoAlphabet(body, bodySize, settings.BlockAlphabet()->Characters())
                                       : std::string(reinterpret_cast<const char*>(body), bodySize);
  const std::string chainedText = mapped ? OntoAlphabet(body, bodySize, settings.ChainedAlphabet()->Characters())
                                         : blockText;

  const LCipherKey block(keyText, data[0] & 0x40 ? 1 : 0);
  (void)block.Decrypt(AnsiString(blockText.data(), blockText.size()));
  LMemoryStream in, out;
  stream_util::WriteAll(in, blockText.data(), blockText.size());
  in.SetPosition(0);
  (void)block.StreamDecrypt(in, out);

  const LCipherKey chained(keyText);
  (void)chained.StringDecrypt(AnsiString(chainedText.data(), chainedText.size()));
  return 0;
}
