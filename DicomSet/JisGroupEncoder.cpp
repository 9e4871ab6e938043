#include "JisGroupEncoder.h"

#include "SysUtils/CodePage.h"

namespace dicom::charset {
namespace {

constexpr uint32_t kEucJp = 51932;

enum class Cells { Ascii, Jis0208, Jis0212 };

void Switch(Cells to, Cells& now, std::string& out) {
  if (to == now) return;
  out += to == Cells::Ascii ? "\x1b(B" : to == Cells::Jis0208 ? "\x1b$B" : "\x1b$(D";
  now = to;
}

}  // namespace

void AppendJisX0212Group(std::u16string_view group, std::string& out) {
  // EUC-JP holds both JIS sets with the cells' bytes shifted up by 0x80 (JIS X 0212 cells after
  // 0x8F), so it gives each character's set and cell; the ISO 2022 form drops the shift.
  const std::string euc = codepage::Encode(kEucJp, group);
  Cells now = Cells::Ascii;
  for (size_t i = 0; i < euc.size();) {
    const auto b = static_cast<unsigned char>(euc[i]);
    if (b == 0x8F && i + 2 < euc.size()) {
      Switch(Cells::Jis0212, now, out);
      out += static_cast<char>(euc[i + 1] & 0x7F);
      out += static_cast<char>(euc[i + 2] & 0x7F);
      i += 3;
    } else if (b >= 0xA1 && i + 1 < euc.size()) {
      Switch(Cells::Jis0208, now, out);
      out += static_cast<char>(b & 0x7F);
      out += static_cast<char>(euc[i + 1] & 0x7F);
      i += 2;
    } else if (b < 0x80) {
      Switch(Cells::Ascii, now, out);
      out += static_cast<char>(b);
      ++i;
    } else {
      // Half-width katakana (0x8E) belongs to another term's set.
      Switch(Cells::Ascii, now, out);
      out += '?';
      i += b == 0x8E ? 2 : 1;
    }
  }
  Switch(Cells::Ascii, now, out);
}

}  // namespace dicom::charset
