// The ISO 2022 IR 87 text decoder from the command line, for the peer checks and the benchmark:
//   import_tool iso2022-decode < lines of HEX: each line's bytes (one unit each) decoded, printed
//     as the UTF-8 of the result in hexadecimal, one a line.
//   import_tool iso2022-name FILE: (0010,0010) as the data-set layer reads it, then the decoder's
//     result over that text, each as UTF-8 in hexadecimal on a line of its own.
//   import_tool iso2022-bench FILE SECONDS: decodes FILE's bytes over and over for at least
//     SECONDS; prints "MB/s <input megabytes per second>" and "units <decoded length>".
#include <chrono>
#include <cstdio>
#include <string>

#include "../dcm_tool/DataSetInput.h"
#include "DicomSet/DicomElement.h"
#include "Strandel/Iso2022Text.h"
#include "ToolCommand.h"

namespace {

constexpr uint32_t kPatientName = 0x00100010;

std::string FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd number of hexadecimal digits: " + hex);
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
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

WideString ByteUnits(const std::string& bytes) {
  WideString text;
  text.reserve(bytes.size());
  for (unsigned char byte : bytes) text.push_back(byte);
  return text;
}

}  // namespace

static tool::ToolCommand iso2022Decode("iso2022-decode", "< lines of HEX", "Decodes ISO 2022 IR 87 texts given as bytes in hexadecimal, one a line; prints UTF-8 in hexadecimal.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 0, 0);
  std::string out;
  tool::ForEachStdinLine([&](const std::string& line) {
    out += ToHex(DecodeIso2022Text(ByteUnits(FromHex(line))).ToUtf8()) + "\n";
  });
  tool::WriteStdout(out);
  return 0;
});

static tool::ToolCommand iso2022Name("iso2022-name", "FILE", "Prints the patient name as the data-set layer reads it and as the ISO 2022 decoder leaves it, UTF-8 in hexadecimal.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 1, 1);
  auto set = tool::OpenDataSet(args[0]);
  LDicomElement* element = set->FindElement(kPatientName);
  const WideString name = element ? element->GetValue().ToWideString() : WideString();
  tool::WriteStdout(ToHex(name.ToUtf8()) + "\n" + ToHex(DecodeIso2022Text(name).ToUtf8()) + "\n");
  return 0;
});

static tool::ToolCommand iso2022Bench("iso2022-bench", "FILE SECONDS", "Times the ISO 2022 decoder over FILE's bytes; prints input MB/s and the decoded length.", [](const std::vector<std::string>& args) {
  tool::RequireArgCount(args, 2, 2);
  tool::RequireInputFile(args[0]);
  const WideString coded = ByteUnits(tool::ReadFileBytes(args[0]));
  const double seconds = std::stod(args[1]);
  using Clock = std::chrono::steady_clock;
  size_t rounds = 0;
  size_t units = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    units = DecodeIso2022Text(coded).size();
    ++rounds;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  std::printf("MB/s %.1f\nunits %zu\n", static_cast<double>(coded.size()) * rounds / elapsed / 1e6, units);
  return 0;
});
