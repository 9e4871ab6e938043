#include "CodeExtensionDecoder.h"

#include "SysUtils/CodePage.h"

namespace dicom::charset {
namespace {

constexpr char kEsc = 0x1B;
constexpr uint32_t kAscii = 20127;
constexpr uint32_t kEucJp = 51932;
// The code pages the "ISO 2022 IR 87" and "ISO 2022 IR 159" terms map to: both name two-byte G0
// sets, which never hold the one-byte runs a value starts with.
constexpr uint32_t kJis0208Term = 50220;
constexpr uint32_t kJis0212Term = 50221;

enum class G0 { OneByte, Jis0208, Jis0212 };

struct Designation {
  std::string_view sequence;  // after ESC
  bool setsG0;
  G0 g0;        // the G0 set in force after the sequence
  uint32_t g1;  // when !setsG0: the code page whose upper half becomes G1
};
// ESC ( J (JIS X 0201 Roman) is read as ASCII, as the common readers do.
constexpr Designation kDesignations[] = {
    {"(B", true, G0::OneByte, 0},    {"(J", true, G0::OneByte, 0},    {"$B", true, G0::Jis0208, 0},
    {"$@", true, G0::Jis0208, 0},    {"$(B", true, G0::Jis0208, 0},   {"$(D", true, G0::Jis0212, 0},
    {")I", false, G0::OneByte, 932}, {"-A", false, G0::OneByte, 28591}, {"-B", false, G0::OneByte, 28592},
    {"-C", false, G0::OneByte, 28593}, {"-D", false, G0::OneByte, 28594}, {"-F", false, G0::OneByte, 28597},
    {"-G", false, G0::OneByte, 28596}, {"-H", false, G0::OneByte, 28598}, {"-\x4c", false, G0::OneByte, 28595},
    {"-M", false, G0::OneByte, 28599}, {"-T", false, G0::OneByte, 874},   {"-b", false, G0::OneByte, 28605},
    {"$)C", false, G0::OneByte, 51949}, {"$)A", false, G0::OneByte, 51936},
};

const Designation* DesignationAt(std::string_view rest) {
  for (const Designation& d : kDesignations)
    if (rest.substr(0, d.sequence.size()) == d.sequence) return &d;
  return nullptr;
}

// Before these a writer must return to the first term's sets (component and group delimiters,
// value delimiter, and the controls of text).
bool IsDelimiter(char c) {
  return c == '^' || c == '=' || c == '\\' || c == '\r' || c == '\n' || c == '\t' || c == '\f';
}

// Collects the bytes of consecutive characters that decode with one code page, so each run is
// converted in one call.
class RunWriter {
 public:
  explicit RunWriter(std::u16string& out) : out_(out) {}
  // One byte of a one-byte run. ASCII that no lead byte waits for is itself in every set a value
  // starts in, so it skips the converter.
  void AddByte(uint32_t codePage, char c) {
    if (run_.empty() && static_cast<unsigned char>(c) < 0x80) {
      out_ += static_cast<char16_t>(c);
      return;
    }
    Add(codePage, std::string_view(&c, 1));
  }
  void Add(uint32_t codePage, std::string_view bytes) {
    if (codePage != page_) Flush();
    page_ = codePage;
    run_ += bytes;
  }
  void AddUnit(char16_t unit) {
    Flush();
    out_ += unit;
  }
  void Flush() {
    if (run_.empty()) return;
    codepage::Decode(page_, run_, piece_);
    out_ += piece_;
    run_.clear();
  }

 private:
  std::u16string& out_;
  std::string run_;
  std::u16string piece_;
  uint32_t page_ = kAscii;
};

}  // namespace

std::u16string DecodeCodeExtensions(uint32_t firstConversion, std::string_view bytes) {
  const uint32_t firstG1 = firstConversion == kJis0208Term || firstConversion == kJis0212Term ? kAscii : firstConversion;
  G0 g0 = G0::OneByte;
  uint32_t g1 = firstG1;
  std::u16string out;
  RunWriter writer(out);
  for (size_t i = 0; i < bytes.size();) {
    const char c = bytes[i];
    if (c == kEsc) {
      if (const Designation* d = DesignationAt(bytes.substr(i + 1))) {
        // A G1 designation also ends a two-byte G0 run: some writers (pydicom among them) return
        // from JIS X 0208 to a Latin set with ESC - A alone, and no conforming writer designates
        // G1 in the middle of two-byte cells.
        g0 = d->g0;
        if (!d->setsG0) g1 = d->g1;
        i += 1 + d->sequence.size();
      } else {
        writer.AddUnit(u'\x1b');
        ++i;
      }
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (g0 != G0::OneByte && byte >= 0x21 && byte <= 0x7E) {
      // A JIS cell: two bytes of 0x21..0x7E, read as its EUC-JP form.
      if (i + 1 >= bytes.size() || static_cast<unsigned char>(bytes[i + 1]) < 0x21 ||
          static_cast<unsigned char>(bytes[i + 1]) > 0x7E) {
        writer.AddUnit(0xFFFD);
        ++i;
        continue;
      }
      char cell[3];
      size_t n = 0;
      if (g0 == G0::Jis0212) cell[n++] = static_cast<char>(0x8F);
      cell[n++] = static_cast<char>(byte | 0x80);
      cell[n++] = static_cast<char>(bytes[i + 1] | 0x80);
      writer.Add(kEucJp, std::string_view(cell, n));
      i += 2;
      continue;
    }
    // Inside a two-byte G0 run only the controls delimit (0x5E and 0x3D are cell bytes there).
    if (IsDelimiter(c) && (g0 == G0::OneByte || byte < 0x21)) {
      g0 = G0::OneByte;
      g1 = firstG1;
    }
    writer.AddByte(g1, c);
    ++i;
  }
  writer.Flush();
  return out;
}

}  // namespace dicom::charset
