// The stream side of the block family: whole enciphered files ("INX", "XMX") held in memory.
#include <cstring>

#include "SysUtils/CipherKey.h"
#include "SysUtils/Log.h"
#include "SysUtils/MemoryStream.h"

bool LCipherKey::StreamDecrypt(LMemoryStream& input, LStream& output) const {
  try {
    const uint64_t size = input.GetSize();
    if (size == 0 || input.Memory() == nullptr) return false;
    // The cipher text ends at the first NUL or at the end of the stream, whichever comes first.
    const auto* memory = reinterpret_cast<const char*>(input.Memory());
    const void* nul = std::memchr(memory, 0, size);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - memory) : size;

    std::vector<uint8_t> envelope;
    if (!BlockDecipher(std::string_view(memory, length), envelope)) return false;
    const int32_t n = EnvelopeLength(envelope);
    if (n <= 0 || static_cast<uint64_t>(n) > envelope.size()) return false;

    // All n bytes after the length, NULs included (fewer when the envelope ends first).
    LMemoryStream plain(8192);
    stream_util::WriteAll(plain, envelope.data(), envelope.size());
    plain.SetPosition(4);
    output.CopyFrom(plain, static_cast<uint64_t>(n));
    output.SetPosition(0);
    return true;
  }
  LOG_CATCH_ALL(u"LCipherKey::StreamDecrypt")
  return false;
}
