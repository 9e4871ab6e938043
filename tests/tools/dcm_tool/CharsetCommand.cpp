// dcm_tool charset-decode: decodes stored SH/LO/PN/LT/ST values through the Specific Character
// Set conversion. Each input line is "TERMS<TAB>HEX": the (0008,0005) value with its values
// separated by backslashes, and the stored bytes in hexadecimal. Each output line is the decoded
// text as UTF-8 in hexadecimal, or "-" when the value gives no text.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

#include "DicomSet/CharacterSet.h"
#include "SysUtils/MemoryStream.h"
#include "SysUtils/StringList.h"
#include "SysUtils/Variant.h"
#include "SysUtils/Vector.h"
#include "ToolCommand.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The term list a data set builds from (0008,0005): its values in order, empty ones left out.
LStringList Terms(const std::string& value) {
  LStringList terms;
  std::stringstream in(value);
  std::string term;
  while (std::getline(in, term, '\\'))
    if (!term.empty()) terms.Add(WideString(term.c_str()));
  return terms;
}

}  // namespace

static tool::ToolCommand charsetDecode("charset-decode", "< lines TERMS<TAB>HEX", "Decodes stored text values through the Specific Character Set conversion, one a line.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 0, 0);
  std::string out;
  tool::ForEachStdinLine([&](const std::string& line) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return;
    LStringList terms = Terms(line.substr(0, tab));
    const std::string bytes = FromHex(line.substr(tab + 1));
    WideString value;
    if (dicom::DecodeCharsetValue(terms, bytes.data(), static_cast<uint32_t>(bytes.size()), value))
      out += ToHex(value.ToUtf8()) + "\n";
    else
      out += "-\n";
  });
  tool::WriteStdout(out);
  return 0;
});

// dcm_tool charset-encode: each input line is "TERMS<TAB>HEX" with the values as UTF-8 text
// (several values separated by backslashes); each output line is the stored bytes in hexadecimal.
static tool::ToolCommand charsetEncode("charset-encode", "< lines TERMS<TAB>HEX", "Encodes UTF-8 text values through the Specific Character Set conversion, one a line.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 0, 0);
  std::string out;
  tool::ForEachStdinLine([&](const std::string& line) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return;
    LStringList terms = Terms(line.substr(0, tab));
    WideString text;
    const std::string utf8 = FromHex(line.substr(tab + 1));
    text.AssignUtf8(utf8.data(), static_cast<int32_t>(utf8.size()));
    LVector<LVariant> values;
    std::vector<WideString> parts;
    text.Split(parts, u'\\');
    for (const auto& part : parts) values.push_back(LVariant(part));
    std::unique_ptr<LMemoryStream> stream(dicom::EncodeCharsetValues(terms, values));
    out += ToHex(std::string(reinterpret_cast<const char*>(stream->Memory()), stream->GetSize())) + "\n";
  });
  tool::WriteStdout(out);
  return 0;
});
