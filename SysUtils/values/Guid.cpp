#include "SysUtils/Guid.h"

#include <stdexcept>

#include "SysUtils/SystemError.h"
#include "platform/RandomBytes.h"

LGuid CreateGuid() {
  uint8_t bytes[16];
  if (const int error = platform::FillRandom(bytes, sizeof(bytes)); error != 0)
    throw std::runtime_error("getrandom() failed with error " + GetLastErrorText(error));
  // The fields read little-endian from the random bytes, as the identifier's binary form is laid
  // out on the platforms that share these identifiers.
  LGuid guid;
  guid.data1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  guid.data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  guid.data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  for (size_t i = 0; i < guid.data4.size(); ++i) guid.data4[i] = bytes[8 + i];
  return guid;
}
