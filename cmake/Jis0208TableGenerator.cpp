// Writes the JIS X 0208 to UTF-16 table of the ISO 2022 text decoder as a C++ array, 94 rows of
// 94 cells, taken cell by cell from the C library's EUC-JP converter. Three cells are pinned to
// the characters that Japanese DICOM texts mean by them, whatever the converter's version says,
// and five cells stay without a character. Run at build time:
//   Jis0208TableGenerator OUTPUT
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int kSide = 94;
constexpr uint16_t kNoCharacter = 0xFFFD;
constexpr int kExpectedMapped = 6874;

struct PinnedCell {
  uint16_t jis;
  uint16_t unicode;
};
constexpr PinnedCell kPinned[] = {{0x2140, 0xFF3C}, {0x2141, 0x301C}, {0x2142, 0x2016}};
constexpr uint16_t kUnmapped[] = {0x213D, 0x215D, 0x2171, 0x2172, 0x224C};

// The cell's single UTF-16 unit through EUC-JP (row and cell bytes with the high bit set), or
// kNoCharacter when the converter has none or gives more than one unit.
uint16_t ConvertCell(iconv_t converter, int row, int cell) {
  char input[2] = {static_cast<char>(0xA1 + row), static_cast<char>(0xA1 + cell)};
  unsigned char output[8] = {};
  char* in = input;
  char* out = reinterpret_cast<char*>(output);
  size_t inLeft = sizeof input;
  size_t outLeft = sizeof output;
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return kNoCharacter;
  if (sizeof output - outLeft != 2) return kNoCharacter;
  const uint16_t unit = static_cast<uint16_t>(output[0] | (output[1] << 8));
  return unit >= 0xD800 && unit <= 0xDFFF ? kNoCharacter : unit;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  iconv_t converter = iconv_open("UTF-16LE", "EUC-JP");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open EUC-JP");
    return 1;
  }
  uint16_t table[kSide * kSide];
  for (int row = 0; row < kSide; ++row)
    for (int cell = 0; cell < kSide; ++cell) table[row * kSide + cell] = ConvertCell(converter, row, cell);
  iconv_close(converter);

  auto index = [](uint16_t jis) { return ((jis >> 8) - 0x21) * kSide + ((jis & 0xFF) - 0x21); };
  for (const PinnedCell& pinned : kPinned) table[index(pinned.jis)] = pinned.unicode;
  for (uint16_t jis : kUnmapped) table[index(jis)] = kNoCharacter;

  int mapped = 0;
  for (uint16_t unit : table) mapped += unit != kNoCharacter;
  if (mapped != kExpectedMapped) {
    std::fprintf(stderr, "the converter maps %d JIS X 0208 cells, expected %d\n", mapped, kExpectedMapped);
    return 1;
  }

  const std::string path = argv[1];
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) {
    std::perror(temporary.c_str());
    return 1;
  }
  std::fprintf(file, "// Generated at build time from the C library's EUC-JP converter. Do not edit.\n");
  std::fprintf(file, "// JIS X 0208 row r, cell c (both counted from 0x21) is entry r * 94 + c; U+FFFD: no character.\n");
  std::fprintf(file, "static constexpr char16_t kJis0208Cells[%d] = {\n", kSide * kSide);
  for (int row = 0; row < kSide; ++row) {
    std::fprintf(file, "   ");
    for (int cell = 0; cell < kSide; ++cell) std::fprintf(file, " 0x%04X,", table[row * kSide + cell]);
    std::fprintf(file, "\n");
  }
  std::fprintf(file, "};\n");
  if (std::fclose(file) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
