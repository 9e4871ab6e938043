#include "DicomSet/CharacterSet.h"

#include <algorithm>
#include <vector>

#include "CodeExtensionDecoder.h"
#include "JisGroupEncoder.h"
#include "DicomSet/VR.h"
#include "SysUtils/CodePage.h"
#include "SysUtils/StringList.h"

namespace dicom {
namespace {

// ISO 2022 IR 58 is GB 2312 in its EUC form behind the G1 designation ESC $ ) A (not the HZ
// encoding its Windows code page would suggest); ISO 2022 IR 149 is KS X 1001 the same way.
using codepage::kGB2312Euc;
constexpr uint32_t kKoreanEuc = 51949;
// ISO 2022 IR 159 (JIS X 0212) has no converter of its own here; its groups are written by
// AppendJisX0212Group and read by the code-extension decoding.
constexpr uint32_t kJisX0212 = 50221;

struct TermRow {
  const char* term;
  uint32_t codePage;
};
constexpr TermRow kCodePages[] = {
    {"GB18030", 54936},        {"ISO 2022 IR 58", kGB2312Euc}, {"ISO_IR 127", 28596},
    {"ISO_IR 100", 28591},     {"ISO_IR 126", 28597},          {"ISO_IR 138", 28598},
    {"ISO_IR 144", 28595},     {"ISO 2022 IR 149", kKoreanEuc}, {"ISO 2022 IR 13", 932},
    {"ISO 2022 IR 87", 50220}, {"ISO 2022 IR 159", kJisX0212},
};
constexpr const char* kUtf8Terms[] = {"ISO_IR 192", "utf-8", "UTF-8"};
constexpr const char* kUtf16Terms[] = {"unicode", "UNICODE", "utf-16", "UTF-16"};

// Terms are ASCII; a wide term is compared unit by unit, as a C string.
template <class Char>
bool SameTerm(std::basic_string_view<Char> term, const char* name) {
  size_t i = 0;
  for (; i < term.size() && term[i] != Char(0); ++i)
    if (name[i] == '\0' || static_cast<char16_t>(term[i]) != static_cast<unsigned char>(name[i])) return false;
  return name[i] == '\0';
}

template <class Char>
uint32_t Conversion(std::basic_string_view<Char> term) {
  for (const char* name : kUtf8Terms)
    if (SameTerm(term, name)) return charset::kWholeUtf8;
  for (const char* name : kUtf16Terms)
    if (SameTerm(term, name)) return charset::kWholeUtf16;
  for (const TermRow& row : kCodePages)
    if (SameTerm(term, row.term)) return row.codePage;
  return codepage::kSystemAnsi;
}

// The designation that must precede G1 characters of the ISO 2022 sets kept in their EUC form.
const char* G1Designator(uint32_t codePage) {
  if (codePage == kGB2312Euc) return "\x1b$)A";
  if (codePage == kKoreanEuc) return "\x1b$)C";
  return nullptr;
}

bool HasNonAscii(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x80; });
}

void AppendCodePage(uint32_t codePage, std::u16string_view text, std::string& out) {
  std::string bytes;
  codepage::Encode(codePage, text, bytes);
  out += bytes;
}

// Length of the escape sequence at text[at] that the decoded text drops, 0 for none: the G1
// designations of the EUC-form sets (ESC $ ) A, ESC $ ) C) and the returns of G0 to ASCII or JIS
// Roman (ESC ( B, ESC ( J) that writers add after them; left in, they would be control
// characters inside names.
size_t DroppedEscape(const WideString& text, size_t at) {
  if (text[at] != 0x1B) return 0;
  const std::u16string_view rest = std::u16string_view(text).substr(at + 1);
  if (rest.size() >= 3 && rest[0] == u'$' && rest[1] == u')' && (rest[2] == u'A' || rest[2] == u'C')) return 4;
  if (rest.size() >= 2 && rest[0] == u'(' && (rest[1] == u'B' || rest[1] == u'J')) return 3;
  return 0;
}

// Carets become spaces and the designations vanish from the decoded text.
void Tidy(WideString& text) {
  size_t to = 0;
  for (size_t from = 0; from < text.size();) {
    if (const size_t skip = DroppedEscape(text, from)) {
      from += skip;
      continue;
    }
    const char16_t c = text[from++];
    text[to++] = c == u'^' ? u' ' : c;
  }
  text.resize(to);
}

// A term of the "ISO 2022 ..." form announces code extensions: the value's escape sequences then
// say which set each byte is in, whatever "="-separated group it stands in (a Japanese name may
// sit in a value of one group behind "ISO 2022 IR 6\ISO 2022 IR 87"). The UTF terms still take
// the whole text.
bool UsesCodeExtensions(const LStringList& terms, const std::vector<uint32_t>& conversions) {
  for (uint32_t conversion : conversions)
    if (conversion == charset::kWholeUtf8 || conversion == charset::kWholeUtf16) return false;
  for (uint32_t i = 0; i < terms.Count(); ++i)
    if (std::u16string_view(terms[i]).starts_with(u"ISO 2022 ")) return true;
  return false;
}

}  // namespace

uint32_t CharsetToCodePage(const AnsiString& term) {
  for (const TermRow& row : kCodePages)
    if (SameTerm(std::string_view(term), row.term)) return row.codePage;
  return codepage::kSystemAnsi;
}

bool IsCharsetVR(uint16_t code) {
  return code == vr::SH || code == vr::LO || code == vr::PN || code == vr::LT || code == vr::ST;
}

namespace charset {

uint32_t TermConversion(std::u16string_view term) { return Conversion(term); }
uint32_t TermConversion(std::string_view term) { return Conversion(term); }

WideString DecodeText(const std::vector<uint32_t>& conversions, std::string_view bytes) {
  // Where each "="-separated part starts; a text ending in "=" has no empty last part.
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '=' && i + 1 < bytes.size()) starts.push_back(i + 1);
  const size_t n = std::min(conversions.size(), starts.size());
  WideString result;
  std::u16string piece;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t conversion = conversions[i];
    if (conversion == kWholeUtf8 || conversion == kWholeUtf16) {
      codepage::Decode(conversion == kWholeUtf8 ? codepage::kUtf8 : codepage::kUtf16LE,
                       conversion == kWholeUtf8 ? bytes : bytes.substr(0, bytes.size() & ~size_t{1}), piece);
      result.assign(piece);
      continue;
    }
    // Part i with its closing "="; the last piece runs to the end, so the pieces give the text.
    const size_t end = i + 1 < n ? starts[i + 1] : bytes.size();
    codepage::Decode(conversion, bytes.substr(starts[i], end - starts[i]), piece);
    result.append(piece);
  }
  Tidy(result);
  return result;
}

void AppendGroup(uint32_t conversion, std::u16string_view group, std::string& out) {
  switch (conversion) {
    case kWholeUtf8:
      AppendCodePage(codepage::kUtf8, group, out);
      return;
    case kWholeUtf16:
      AppendCodePage(codepage::kUtf16LE, group, out);
      return;
    case kJisX0212:
      AppendJisX0212Group(group, out);
      return;
    default:
      break;
  }
  const char* designator = G1Designator(conversion);
  if (!designator) {
    AppendCodePage(conversion, group, out);
    return;
  }
  // Each component that holds G1 characters opens with the designation, so a reader that resets
  // at the component delimiters finds it.
  size_t start = 0;
  while (true) {
    const size_t caret = group.find(u'^', start);
    const std::u16string_view component = group.substr(start, caret == std::u16string_view::npos ? caret : caret - start);
    if (HasNonAscii(component)) out += designator;
    AppendCodePage(conversion, component, out);
    if (caret == std::u16string_view::npos) break;
    out += '^';
    start = caret + 1;
  }
}

uint32_t GroupConversion(const LStringList& terms, size_t group) {
  if (terms.Count() == 0) return codepage::kSystemAnsi;
  const uint32_t place = static_cast<uint32_t>(std::min<size_t>(group, terms.Count() - 1));
  const uint32_t own = Conversion(std::u16string_view(terms[place]));
  std::vector<uint32_t> conversions;
  for (uint32_t i = 0; i < terms.Count(); ++i) conversions.push_back(Conversion(std::u16string_view(terms[i])));
  if (G1Designator(own) || !UsesCodeExtensions(terms, conversions)) return own;
  // Under code extensions a group is not bound to the term of its place: the default repertoire
  // first ("ISO 2022 IR 6\ISO 2022 IR 58") still puts the characters beyond ASCII in the set a
  // later term designates, behind its escape sequence.
  for (uint32_t conversion : conversions)
    if (G1Designator(conversion)) return conversion;
  return own;
}

void AppendGroupSeparator(uint32_t conversion, std::string& out) {
  if (conversion == kWholeUtf16) out.append("=\0", 2);
  else out += '=';
}

}  // namespace charset

bool DecodeCharsetValue(LStringList& terms, const char* bytes, uint32_t length, WideString& value) {
  if (!bytes || length == 0) return false;
  if (terms.Count() == 0) terms.Add(u"GB18030");
  std::vector<uint32_t> conversions;
  conversions.reserve(terms.Count());
  for (uint32_t i = 0; i < terms.Count(); ++i) conversions.push_back(charset::TermConversion(std::u16string_view(terms[i])));
  const std::string_view text(bytes, length);
  if (UsesCodeExtensions(terms, conversions)) {
    value.assign(charset::DecodeCodeExtensions(conversions.front(), text));
    Tidy(value);
  } else {
    value = charset::DecodeText(conversions, text);
  }
  return true;
}

}  // namespace dicom
