// The fixed values of the request payload cipher, held as process settings whose defaults are the
// system's built-in values: the table of 50 AES-256 key texts and the index alphabet whose
// character i names key i in a payload. Both are shared with the web service, so they belong to the
// configuration of the deployment; the configuration layer sets them once at start.
//
// Key texts are secrets: nothing here logs them, and no operation lists the table.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "SysUtils/Strings.h"

class LPayloadCipherSettings {
 public:
  static constexpr uint32_t kKeyCount = 50;
  static constexpr uint32_t kIndexAlphabetSize = 62;
  static constexpr std::string_view kDefaultIndexAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static constexpr std::array<std::string_view, kKeyCount> kDefaultKeyTexts = {
      "$zUxT&#V@+rcA%3L^g&h", "O&.Xr.gE@bjG$5TH0s0J", "v1-iX#s9-D9vq+e#oBOM", "Y!D3oScS5QYLTafk_rD#",
      "VbXfQhVLnLlNqfW^naee", "X*Gg^P@Wurg4sQE2pNo4", "+~zJ*qVC8g8Z65Z8l*A2", "i6.A^dEo7krb4t=#Lz@f",
      "ien_3HmZ@8AB8*l8xPAh", "0uZyD&#~vd-$wx*fspBD", "GR!!QtQ#g0#LFp#@pAR$", "Z8O=LmAcRhzC&up&IwaV",
      "E=z~p6f+U8yOvg*ErL9r", "ph6qDl7&^SyZ_msTj%*B", "R^cO%sg-fkO8gNc-BvFX", "9DENhKsB77j@evcrAo!M",
      "U^W+totux#DeDSgNTQRN", "7Fdx.XV=Q%VLrFJNVS&I", "km4bhl2Xi!@285.Esc3t", "Ev^2Uon.Svhi8Sn4*o7O",
      "U4tykfF*T=MsRymP2bMC", "5nfRmWXV@phmrmK*JyEy", "YBvhVFAjpg-.Vja+tHyK", "e0ioI_NBP3TQCs*t5~R6",
      "nDG.j4=N6%1y1L%cYA7n", "go0aBvxyC6eEuolT6CCk", "e*AuG.CqsJl-2O__2lp0", "$q8c^LGKkHT54MFax.MO",
      "3fL9m+cEN=h#yJ5^W-@8", "gnF!pP1QA^WwKgE-vME&", "buUOuljl$.Yoc=Er.bC3", "qPE3w#roraLA6zFL&HKt",
      "La4Zlj0ry$2lJl_ZHoF3", "=!_Jm0*EVDcBOg^f8=!P", "j@5s0Ip&CN9#Wq^muA5D", "6e3x$#MGqw=%xo9l5T+3",
      "~0+zDLZPZQlUH2$-C$$Z", "d$jz23+djHxs-z^MQry-", "=5XFRHYs49oo~81ActO%", "!ft5sN2ydKSFab.$I5L2",
      "1GZ5jH#^m_mWRzoii*r%", "*8XH2zDrKOZN%T7zeg1Y", "xnq.VjiE-JSLdFx5VC#O", "7-P~hBHrczH0%d1b!SRH",
      "yVBqCcP&U~f!aTQ^#Gx#", "mZnF@Mi_iy3V9dHf.^5n", "3nMHBRd9z88G&z&f5BxI", "+p3mPU~62D68n7GuQ8eA",
      "AHLDbv-iLoAle3Jv9ZuL", "jo83hE~9NOd6Cq~GJ@@D"};

  static LPayloadCipherSettings& Instance();

  // Returns false and changes nothing unless there are exactly 50 key texts, each non-empty and
  // without NUL bytes (the cipher would cut a key text at its first NUL).
  bool SetKeyTable(std::span<const AnsiString> keyTexts);
  // Returns false and changes nothing unless the text is 62 distinct ASCII letters and digits.
  bool SetIndexAlphabet(std::string_view characters);

  // Key text i (0 to 49); empty for any other i.
  AnsiString KeyText(uint32_t index) const;
  // The character naming key i (0 to 49); NUL for any other i.
  char IndexCharacter(uint32_t index) const;
  // The key index a character names: its position among the first 50 characters of the index
  // alphabet, or -1 when it is not among them.
  int32_t KeyIndexOf(char c) const;

  // Back to the built-in values (for tests and a configuration reload).
  void Reset();

 private:
  LPayloadCipherSettings();

  mutable std::mutex lock_;
  std::vector<AnsiString> keyTexts_;
  std::string indexAlphabet_;
};
